// The layer's UTF-8 conversions, with the Windows buffer and error rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

std::wstring Widen(const std::string& bytes, DWORD flags, int* error = nullptr) {
  SetLastError(0);
  int needed = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (error) *error = static_cast<int>(GetLastError());
  if (needed == 0) return L"<fail>";
  std::wstring out(static_cast<size_t>(needed), L'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), needed), needed);
  return out;
}

TEST(MultiByteToWideChar, DecodesAndRejectsByTheFlag) {
  EXPECT_EQ(Widen("abc", MB_ERR_INVALID_CHARS), L"abc");
  EXPECT_EQ(Widen("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", MB_ERR_INVALID_CHARS), L"\u00e9\u20ac\U0001F600");
  int error = 0;
  for (const char* bad : {"\x80", "a\xC3", "\xE2\x82", "\xF4\x90\x80\x80", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
    EXPECT_EQ(Widen(bad, MB_ERR_INVALID_CHARS, &error), L"<fail>") << testing::PrintToString(std::string(bad));
    EXPECT_EQ(error, ERROR_NO_UNICODE_TRANSLATION);
  }
  EXPECT_EQ(Widen("a\x80" "b", 0), L"a\uFFFDb");
}

TEST(MultiByteToWideChar, BufferRules) {
  wchar_t small[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // the NUL counts
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 0);
}

TEST(WideCharToMultiByte, EncodesAndMeasures) {
  const std::wstring text = L"GUID-\u00e9\U0001F600";
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(needed, 5 + 2 + 4);
  std::string out(static_cast<size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), needed, nullptr, nullptr),
            needed);
  EXPECT_EQ(out, "GUID-\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  char small[1];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"ab", 2, small, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
