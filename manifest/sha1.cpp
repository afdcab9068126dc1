#include "manifest/sha1.h"

#include <cstdio>

namespace {

constexpr uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sha1::Sha1() : digest{}, blockCount(0) {
  pending.reserve(64);
  Reset();
}

void Sha1::Reset() {
  for (int i = 0; i < 5; ++i) digest[i] = kInitial[i];
  pending.clear();
  blockCount = 0;
}

void Sha1::LoadBlock(const std::string& pending, Block& block) {
  for (int i = 0; i < 16; ++i) {
    const auto b = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(pending[4 * i + k])); };
    block[i] = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  }
}

void Sha1::CompressBlock(uint32_t (&digest)[5], Block& w, uint64_t& blockCount) {
  constexpr uint32_t kMask = 0x0F;
  uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
  for (uint32_t t = 0; t < 80; ++t) {
    const uint32_t s = t & kMask;
    if (t >= 16) w[s] = Rotl(w[(s + 13) & kMask] ^ w[(s + 8) & kMask] ^ w[(s + 2) & kMask] ^ w[s], 1);
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6u;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + w[s] + k;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  digest[0] += a;
  digest[1] += b;
  digest[2] += c;
  digest[3] += d;
  digest[4] += e;
  ++blockCount;
}

void Sha1::Update(const std::string& piece) {
  size_t taken = 0;
  while (taken < piece.size()) {
    const size_t room = 64 - pending.size();
    const size_t count = piece.size() - taken < room ? piece.size() - taken : room;
    pending.append(piece, taken, count);
    taken += count;
    if (pending.size() < 64) return;
    Block block;
    LoadBlock(pending, block);
    CompressBlock(digest, block, blockCount);
    pending.clear();
  }
}

std::string Sha1::Final() {
  const uint64_t bitLength = (blockCount * 64 + pending.size()) * 8;
  pending.push_back(static_cast<char>(0x80));
  const size_t withMarker = pending.size();
  pending.append(64 - withMarker, '\0');
  Block block;
  LoadBlock(pending, block);
  if (withMarker > 56) {
    CompressBlock(digest, block, blockCount);
    for (int i = 0; i < 14; ++i) block[i] = 0;
  }
  block[14] = static_cast<uint32_t>(bitLength >> 32);
  block[15] = static_cast<uint32_t>(bitLength);
  CompressBlock(digest, block, blockCount);

  char text[41];
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", digest[i]);
  Reset();
  return std::string(text, 40);
}
