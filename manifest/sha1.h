// SHA-1 (FIPS 180-1) as a small streaming object; the digest is written as 40 lower-case
// hexadecimal digits, H0 first.
#pragma once

#include <cstdint>
#include <string>

class Sha1 {
 public:
  Sha1();

  // Appends the piece's bytes (taken as unsigned, zero bytes included) to the message.
  void Update(const std::string& piece);
  // The digest of everything given since the initial state; leaves the object in it.
  std::string Final();

 private:
  using Block = uint32_t[16];

  static void LoadBlock(const std::string& pending, Block& block);
  // Consumes the block: the schedule runs in its 16 words (the alternate method).
  static void CompressBlock(uint32_t (&digest)[5], Block& block, uint64_t& blockCount);
  void Reset();

  uint32_t digest[5];
  std::string pending;  // 0 to 63 bytes between operations
  uint64_t blockCount;
};
