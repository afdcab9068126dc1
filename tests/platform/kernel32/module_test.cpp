// GetModuleFileNameW: the executable's path and the Windows truncation rule.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/win32.h"

namespace {

TEST(ModuleFileName, GivesTheExecutablePathAndTruncatesByTheWindowsRule) {
  char link[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", link, sizeof link - 1), 0);
  std::wstring expected;
  for (const char* p = link; *p; ++p) expected.push_back(static_cast<unsigned char>(*p));  // ASCII build paths

  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::wstring(buffer), expected);

  struct Case {
    DWORD size;
  };
  for (const Case c : {Case{1}, Case{5}, Case{static_cast<DWORD>(expected.size())}}) {
    SCOPED_TRACE(c.size);
    wchar_t small[MAX_PATH * 4];
    std::fill(std::begin(small), std::end(small), L'#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, c.size), c.size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), expected.substr(0, c.size - 1));
    EXPECT_EQ(small[c.size], L'#');  // nothing written beyond the buffer
  }
}

}  // namespace
