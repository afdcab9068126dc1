// UrlEscapeA for one path segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

struct Escaped {
  HRESULT result;
  std::string text;
  DWORD length;
};

Escaped Escape(const std::string& input, DWORD bufferSize = 512) {
  std::string buffer(bufferSize + 1, '\x7e');  // one guard byte past the buffer
  DWORD length = bufferSize;
  const HRESULT result = UrlEscapeA(input.c_str(), buffer.data(), &length, URL_ESCAPE_SEGMENT_ONLY);
  EXPECT_EQ(buffer[bufferSize], '\x7e') << "wrote past the buffer";
  if (result != S_OK) {
    EXPECT_EQ(buffer.substr(0, bufferSize), std::string(bufferSize, '\x7e')) << "wrote on failure";
    return {result, std::string(), length};
  }
  EXPECT_EQ(buffer[length], '\0');
  return {result, buffer.substr(0, length), length};
}

TEST(UrlEscaping, EveryByteEscapesOrPassesByTheSegmentRule) {
  const std::string passing =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
      "!$%'()*+,-.:;=@_~";
  const std::string escapedPrintable = "\"#&/<>?[\\]^`{|}";
  for (int c = 1; c < 256; ++c) {
    const std::string input(1, static_cast<char>(c));
    const Escaped out = Escape(input);
    ASSERT_EQ(out.result, S_OK) << c;
    const bool passes = passing.find(static_cast<char>(c)) != std::string::npos;
    if (passes) {
      EXPECT_EQ(out.text, input) << "byte " << c;
    } else {
      char expected[4];
      std::snprintf(expected, sizeof expected, "%%%02X", c);
      EXPECT_EQ(out.text, expected) << "byte " << c;
      if (c > 0x20 && c < 0x7F) {
        EXPECT_NE(escapedPrintable.find(static_cast<char>(c)), std::string::npos) << c;
      }
    }
  }
}

TEST(UrlEscaping, BufferSizeRule) {
  // A result of 511 characters fits a 512 buffer; one of 512 does not, and the size
  // needed (terminator included) comes back.
  const std::string fits = std::string(170, ' ') + "a";  // 170 * 3 + 1 = 511
  Escaped out = Escape(fits);
  EXPECT_EQ(out.result, S_OK);
  EXPECT_EQ(out.length, 511u);
  EXPECT_EQ(out.text, [] {
    std::string s;
    for (int i = 0; i < 170; ++i) s += "%20";
    return s + "a";
  }());

  out = Escape(std::string(511, 'a') + "b");
  EXPECT_EQ(out.result, E_POINTER);
  EXPECT_EQ(static_cast<uint32_t>(out.result), 0x80004003u);
  EXPECT_EQ(out.length, 513u);

  out = Escape(std::string(171, '/'));  // 513 characters once escaped
  EXPECT_EQ(out.result, E_POINTER);
  EXPECT_EQ(out.length, 514u);

  out = Escape("", 1);
  EXPECT_EQ(out.result, S_OK);
  EXPECT_EQ(out.length, 0u);
  out = Escape("a", 1);
  EXPECT_EQ(out.result, E_POINTER);
  EXPECT_EQ(out.length, 2u);
}

TEST(UrlEscaping, RejectsBadArgumentsAndOtherFlags) {
  char buffer[16];
  DWORD length = sizeof buffer;
  EXPECT_EQ(UrlEscapeA(nullptr, buffer, &length, URL_ESCAPE_SEGMENT_ONLY), E_INVALIDARG);
  EXPECT_EQ(UrlEscapeA("a", buffer, nullptr, URL_ESCAPE_SEGMENT_ONLY), E_INVALIDARG);
  EXPECT_EQ(UrlEscapeA("a", nullptr, &length, URL_ESCAPE_SEGMENT_ONLY), E_INVALIDARG);
  EXPECT_EQ(UrlEscapeA("a", buffer, &length, 0), E_INVALIDARG);
}

}  // namespace
