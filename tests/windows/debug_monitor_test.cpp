// The debug log as a debug monitor outside the program sees it: the real OutputDebugStringW
// with no debugger attached hands each string to a monitor through the DBWIN_BUFFER
// section and its two events. Every log line must arrive there whole, as one message.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/debug_log.h"
#include "tests/windows/debug_monitor.h"

namespace {

using kp_testing::DebugMonitor;

TEST(DebugMonitor, EachLogLineArrivesWholeAsOneMessage) {
  DebugMonitor monitor;
  ASSERT_TRUE(monitor.Ready()) << "DBWIN objects: error " << GetLastError();
  LogInfo(L"installer download complete");
  LogError(L"");
  LogInfo(L"first\nsecond");
  LogInfo(std::wstring(L"a\0b\x1b", 4));  // the whole line passes the NUL-terminated call
  LogError(L"Gr\u00fc\u00dfe \u65e5\u672c");
  const std::vector<std::wstring> expected = {
      L"Kivrel Peskor Installer [INFO] installer download complete\n",
      L"Kivrel Peskor Installer [ERROR] \n",
      L"Kivrel Peskor Installer [INFO] first\\nsecond\n",
      L"Kivrel Peskor Installer [INFO] a\\x00b\\x1b\n",
      L"Kivrel Peskor Installer [ERROR] Gr\u00fc\u00dfe \u65e5\u672c\n",
  };
  const auto messages = monitor.WaitFor(expected.size());
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].text, expected[i]);
    EXPECT_EQ(messages[i].processId, GetCurrentProcessId());
  }
}

TEST(DebugMonitor, LinesFromTwoThreadsArriveUnmixed) {
  DebugMonitor monitor;
  ASSERT_TRUE(monitor.Ready()) << "DBWIN objects: error " << GetLastError();
  constexpr int kLines = 200;
  const std::wstring infoText(150, L'i');
  const std::wstring errorText(250, L'e');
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
  for (const auto& message : monitor.WaitFor(2 * kLines)) {
    if (message.text == infoLine) {
      ++infos;
    } else if (message.text == errorLine) {
      ++errors;
    } else {
      ADD_FAILURE() << "a mixed or split line: " << message.text.size() << " characters";
    }
  }
  EXPECT_EQ(infos, kLines);
  EXPECT_EQ(errors, kLines);
}

}  // namespace
