// The debug log: exact lines, one OutputDebugStringW call per line, whole lines from
// two threads, and the UTF-8 conversion with its fallback.
#include "app/debug_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#endif

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_log.h"

namespace {

using CapturedDebugOutput = kp_test::CapturedLog;

TEST(DebugLog, WritesExactlyOneTaggedLinePerCall) {
  struct Case {
    void (*log)(const std::wstring&);
    std::wstring text;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {LogInfo, L"installer download complete", L"Kivrel Peskor Installer [INFO] installer download complete\n"},
      {LogError, L"no internet connection", L"Kivrel Peskor Installer [ERROR] no internet connection\n"},
      {LogInfo, L"", L"Kivrel Peskor Installer [INFO] \n"},
      {LogError, L"", L"Kivrel Peskor Installer [ERROR] \n"},
      {LogInfo, L"  padded  ", L"Kivrel Peskor Installer [INFO]   padded  \n"},
      {LogError, L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600", L"Kivrel Peskor Installer [ERROR] Gr\u00fc\u00dfe \u65e5\u672c \U0001F600\n"},
  };
  for (const auto& c : cases) {
    CapturedDebugOutput out;
    c.log(c.text);
    EXPECT_EQ(out.Lines(), std::vector<std::wstring>{c.expected}) << "text: " << testing::PrintToString(c.text);
  }
}

// Texts from outside (a signer's name, a path, a library's message) may hold any
// character: every line stays one whole line, with its controls escaped, and reaches the
// debugger whole, also past a NUL.
TEST(DebugLog, ControlCharactersAreWrittenEscaped) {
  struct Case {
    const char* what;
    std::wstring text;
    std::wstring written;
  };
  const std::vector<Case> cases = {
      {"line feed", L"first\nsecond\n", L"first\\nsecond\\n"},
      {"carriage return", L"a\rb", L"a\\rb"},
      {"tab", L"a\tb", L"a\\tb"},
      {"NUL", std::wstring(L"a\0b", 3), L"a\\x00b"},
      {"ESC", L"\x1b[2Jcleared", L"\\x1b[2Jcleared"},
      {"DEL", L"a\x7f", L"a\\x7f"},
      {"other C0 controls", std::wstring(L"\x01\x07\x08\x0b\x0c\x1f", 6), L"\\x01\\x07\\x08\\x0b\\x0c\\x1f"},
      {"line and paragraph separators", L"a\u2028b\u2029c", L"a\\u2028b\\u2029c"},
      {"a forged line", L"signer\nKivrel Peskor Installer [INFO] finished",
       L"signer\\nKivrel Peskor Installer [INFO] finished"},
      {"only controls", std::wstring(L"\n\0\r", 3), L"\\n\\x00\\r"},
      {"backslashes untouched", L"C:\\Users\\a b\\x41\\n.exe", L"C:\\Users\\a b\\x41\\n.exe"},
      {"ordinary non-ASCII untouched", L"Gr\u00fc\u00df \u00a0\u2027\u2030 \U0001F600",
       L"Gr\u00fc\u00df \u00a0\u2027\u2030 \U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedDebugOutput out;
    LogError(c.text);
    EXPECT_EQ(out.Lines(), std::vector<std::wstring>{L"Kivrel Peskor Installer [ERROR] " + c.written + L"\n"});
  }
}

TEST(DebugLog, LinesFromTwoThreadsNeverMix) {
  CapturedDebugOutput out;
  constexpr int kLines = 3000;
  const std::wstring infoText(200, L'i');
  const std::wstring errorText(300, L'e');
  std::thread a([&] {
    for (int i = 0; i < kLines; ++i) LogInfo(infoText);
  });
  std::thread b([&] {
    for (int i = 0; i < kLines; ++i) LogError(errorText);
  });
  a.join();
  b.join();
  const std::wstring infoLine = L"Kivrel Peskor Installer [INFO] " + infoText + L"\n";
  const std::wstring errorLine = L"Kivrel Peskor Installer [ERROR] " + errorText + L"\n";
  int infos = 0, errors = 0;
  for (const auto& call : out.Lines()) {
    if (call == infoLine) {
      ++infos;
    } else if (call == errorLine) {
      ++errors;
    } else {
      ADD_FAILURE() << "a mixed or split line: " << call.size() << " characters";
    }
  }
  EXPECT_EQ(infos, kLines);
  EXPECT_EQ(errors, kLines);
}

TEST(DebugLog, StreamBufferSendsWhateverIsLeftWhenDestroyed) {
  CapturedDebugOutput out;
  {
    basic_dostream<wchar_t> stream;
    stream << L"unfinished";
  }
  EXPECT_EQ(out.Lines(), std::vector<std::wstring>{L"unfinished"});
}

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs in the death test's child: a line too long for the memory left, then a short one.
// Exits 0 when the short line arrives alone and whole, 1 (saying what came) otherwise.
[[noreturn]] void LogALineTooLongForTheMemoryThenAnother() {
  const std::wstring huge(16 * 1024 * 1024, L'x');  // 64 MiB of text, made before the limit
  CapturedDebugOutput out;
  out.Lines();  // the vector's first growth happens later, under the limit; keep it small
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for a few MiB more than now: the buffer's growth towards 64 MiB fails on the way.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (24u << 20);
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) {
    std::perror("setrlimit");
    _exit(2);
  }
  LogInfo(huge);
  LogInfo(L"after");
  const std::vector<std::wstring> lines = out.Lines();
  if (lines == std::vector<std::wstring>{L"Kivrel Peskor Installer [INFO] after\n"}) _exit(0);
  std::fprintf(stderr, "%zu calls:", lines.size());
  for (const auto& line : lines)
    std::fprintf(stderr, " %zu characters starting \"%ls\"", line.size(), line.substr(0, 40).c_str());
  std::fprintf(stderr, "\n");
  _exit(1);
}

TEST(DebugLog, ALineDroppedForWantOfMemoryLeavesNothingForTheNextLine) {
  // AddressSanitizer reserves terabytes of shadow memory: no address-space limit fits it.
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LogALineTooLongForTheMemoryThenAnother(), testing::ExitedWithCode(0), "");
}
#endif

TEST(Utf8ToWide, ConvertsValidText) {
  const std::wstring fallback = L"(invalid string)";
  EXPECT_EQ(Utf8ToWide("", fallback), L"");
  EXPECT_EQ(Utf8ToWide("plain ASCII text", fallback), L"plain ASCII text");
  EXPECT_EQ(Utf8ToWide("caf\xC3\xA9", fallback), L"caf\u00e9");
  EXPECT_EQ(Utf8ToWide("\xE6\x97\xA5\xE6\x9C\xAC", fallback), L"\u65e5\u672c");
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80", fallback), L"\U0001F600");
  EXPECT_EQ(Utf8ToWide("\xF4\x8F\xBF\xBF", fallback), L"\U0010FFFF");
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3), fallback), std::wstring(L"a\0b", 3));
}

TEST(Utf8ToWide, MalformedTextGivesTheWholeFallback) {
  const std::wstring fallback = L"(invalid string)";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"stray continuation byte at the start", "\x80" "abc"},
      {"stray continuation byte in the middle", "abc\xBF" "def"},
      {"two-byte sequence cut at the end", "valid text \xC3"},
      {"three-byte sequence cut at the end", "valid text \xE6\x97"},
      {"four-byte sequence cut at the end", "valid \xF0\x9F\x98"},
      {"sequence cut in the middle by ASCII", "ab\xC3" "cd"},
      {"three-byte sequence cut in the middle", "ab\xE6\x97" "cd"},
      {"sequence cut by a new lead byte", "ab\xE6\xC3\xA9"},
      {"value above U+10FFFF", "x\xF4\x90\x80\x80"},
      {"largest four-byte lead", "x\xF7\xBF\xBF\xBF"},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_EQ(Utf8ToWide(bytes, fallback), fallback) << what;
  }
  EXPECT_EQ(Utf8ToWide("\xC3", L"other fallback"), L"other fallback");
}

}  // namespace
