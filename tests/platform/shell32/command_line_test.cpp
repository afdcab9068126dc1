// CommandLineToArgvW by the Windows rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

std::vector<std::wstring> Split(const wchar_t* line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::wstring> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  LocalFree(argv);
  return args;
}

using Args = std::vector<std::wstring>;

TEST(CommandLineToArgvW, SplitsByTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    Args expected;
  };
  const std::vector<Case> cases = {
      {L"setup.exe", {L"setup.exe"}},
      {L"setup.exe --staging --not-silent", {L"setup.exe", L"--staging", L"--not-silent"}},
      {L"setup.exe\t a \t b ", {L"setup.exe", L"a", L"b"}},
      // The program name: quotes without backslash rules, up to the next quote.
      {L"\"C:\\Program Files\\setup.exe\" x", {L"C:\\Program Files\\setup.exe", L"x"}},
      {L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},
      {L"C:\\a\\b.exe x", {L"C:\\a\\b.exe", L"x"}},
      {L"\"unterminated program", {L"unterminated program"}},
      // A leading blank gives an empty program name.
      {L" --staging", {L"", L"--staging"}},
      {L"   ", {L""}},
      // Later tokens: quotes and backslashes.
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\"b c\"d", {L"p", L"ab cd"}},
      {L"p \"\"", {L"p", L""}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
      {L"p a\\\"b", {L"p", L"a\"b"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p \"unterminated rest", {L"p", L"unterminated rest"}},
      {L"p \"C:\\Temp Dir\\\\\" next", {L"p", L"C:\\Temp Dir\\", L"next"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.line), c.expected) << testing::PrintToString(std::wstring(c.line));
  }
}

TEST(CommandLineToArgvW, EmptyLineGivesTheExecutablePath) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 0);
  std::wstring expected(path, path + n);
  EXPECT_EQ(Split(L""), Args{expected});
}

TEST(CommandLineToArgvW, NullCountFails) {
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(L"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
