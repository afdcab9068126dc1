// Sha1 against the FIPS 180-1 examples and against OpenSSL's SHA-1.
#include "manifest/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string ReferenceSha1(const std::string& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), md, &length, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[md[i] >> 4]);
    text.push_back(hex[md[i] & 15]);
  }
  return text;
}

std::string Digest(const std::string& message) {
  Sha1 sha;
  sha.Update(message);
  return sha.Final();
}

TEST(Sha1, StandardExamples) {
  EXPECT_EQ(Digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, NewObjectAndEmptyPiecesGiveTheEmptyDigest) {
  Sha1 fresh;
  EXPECT_EQ(fresh.Final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  Sha1 sha;
  sha.Update("");
  sha.Update("");
  EXPECT_EQ(sha.Final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, BlockBoundaryLengths) {
  for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
    const std::string message(length, 'k');
    EXPECT_EQ(Digest(message), ReferenceSha1(message)) << length << " bytes";
  }
}

TEST(Sha1, SplitPiecesGiveTheSameDigest) {
  std::string message;
  for (int i = 0; i < 300; ++i) message.push_back(static_cast<char>('A' + i % 26));
  const std::string expected = ReferenceSha1(message);
  const std::vector<std::vector<size_t>> splits = {
      {1, 63, 64, 172}, {64, 64, 64, 108}, {0, 300}, {7, 13, 29, 61, 97, 93}, {63, 1, 63, 1, 172}};
  for (const auto& sizes : splits) {
    Sha1 sha;
    size_t at = 0;
    for (size_t size : sizes) {
      sha.Update(message.substr(at, size));
      at += size;
    }
    ASSERT_EQ(at, message.size());
    EXPECT_EQ(sha.Final(), expected) << testing::PrintToString(sizes);
  }
  Sha1 bytewise;
  for (char c : message) bytewise.Update(std::string(1, c));
  EXPECT_EQ(bytewise.Final(), expected);
}

TEST(Sha1, ZeroAndHighBytesAreHashedAsUnsigned) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Digest(all), ReferenceSha1(all));
  EXPECT_EQ(Digest(std::string(77, '\0')), ReferenceSha1(std::string(77, '\0')));
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  EXPECT_EQ(Digest(high), ReferenceSha1(high));
}

TEST(Sha1, ObjectIsReusableAfterFinal) {
  Sha1 sha;
  sha.Update("machine-guid3");
  const std::string first = sha.Final();
  EXPECT_EQ(sha.Final(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  sha.Update("machine-guid3");
  EXPECT_EQ(sha.Final(), first);
  sha.Update("abc");
  EXPECT_EQ(sha.Final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, AgreesWithOpenSslOnRandomMessages) {
  std::mt19937_64 random(20261221);
  for (int round = 0; round < 500; ++round) {
    const size_t length = random() % 2000;
    std::string message(length, '\0');
    for (auto& c : message) c = static_cast<char>(random());
    Sha1 sha;
    for (size_t at = 0; at < length;) {
      const size_t piece = std::min<size_t>(length - at, random() % 150);
      sha.Update(message.substr(at, piece));
      at += piece;
    }
    const std::string digest = sha.Final();
    ASSERT_EQ(digest, ReferenceSha1(message)) << length << " bytes";
    ASSERT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace

namespace {

// 2^29 bytes: the bit length no longer fits 32 bits, so word 14 of the last block is used.
TEST(Sha1, MessageWhoseBitLengthNeedsTheUpperWord) {
  const std::string chunk(1 << 20, '\x5a');
  Sha1 sha;
  EVP_MD_CTX* reference = EVP_MD_CTX_new();
  EVP_DigestInit_ex(reference, EVP_sha1(), nullptr);
  for (int i = 0; i < 512; ++i) {
    sha.Update(chunk);
    EVP_DigestUpdate(reference, chunk.data(), chunk.size());
  }
  sha.Update("tail");
  EVP_DigestUpdate(reference, "tail", 4);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(reference, md, &length);
  EVP_MD_CTX_free(reference);
  char hex[41];
  for (unsigned int i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_EQ(sha.Final(), std::string(hex, 40));
}

}  // namespace
