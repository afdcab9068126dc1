// The wine road's eyes: run beside the installer in the same wine session, it writes to
// its stderr, as UTF-8 and one write a line, what the installer's Linux build writes to
// its own stderr, so one reader serves both:
//   - each debug-output string of any process, as it was sent ("Kivrel Peskor Installer
//     [INFO] ...\n");
//   - each message box of another process, as "MessageBox [<caption>] <text>\n", which
//     it then answers with OK, as a user would (the boxes are modal and hold the run).
// "monitor ready" comes first, once the debug-output objects are its own. It runs until
// it is killed.
#include <windows.h>

#include <set>
#include <string>

#include "tests/windows/debug_monitor.h"

namespace {

CRITICAL_SECTION writeLock;

void WriteLine(const std::wstring& text) {
  std::string bytes;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
  }
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  EnterCriticalSection(&writeLock);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  LeaveCriticalSection(&writeLock);
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, static_cast<int>(sizeof text / sizeof text[0]));
  return text;
}

struct Search {
  DWORD ownProcess;
  std::set<HWND>* answered;
};

// A message box is a dialog (class "#32770") whose text is the static control 0xFFFF.
BOOL CALLBACK AnswerBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (std::wstring(className) != L"#32770" || process == search->ownProcess || !IsWindowVisible(window) ||
      search->answered->count(window))
    return TRUE;
  HWND textControl = GetDlgItem(window, 0xFFFF);
  if (!textControl) return TRUE;  // not filled in yet: the next round sees it
  search->answered->insert(window);
  WriteLine(L"MessageBox [" + WindowText(window) + L"] " + WindowText(textControl));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

}  // namespace

int wmain() {
  InitializeCriticalSection(&writeLock);
  kp_testing::DebugMonitor monitor([](const kp_testing::DebugMonitor::Message& message) {
    if (!message.text.empty()) WriteLine(message.text);
  });
  if (!monitor.Ready()) {
    WriteLine(L"monitor failed: error " + std::to_wstring(GetLastError()));
    return 1;
  }
  WriteLine(L"monitor ready");
  std::set<HWND> answered;
  Search search{GetCurrentProcessId(), &answered};
  for (;;) {
    EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&search));
    Sleep(100);
  }
}
