// SIGTERM, SIGINT and SIGHUP as a close request of the process's windows, off-screen.
// A program of its own: once the signals are caught they no longer end this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/src/user32/close_signals.h"
#include "platform/win32.h"

namespace {

const bool installed = [] {
  unsetenv("DISPLAY");
  platform::detail::InstallCloseSignals();
  return true;
}();

constexpr UINT_PTR kTickId = 7;

std::mutex closesLock;
std::vector<HWND> closes;  // the windows that got WM_CLOSE, in order

void ForgetCloses() {
  std::lock_guard<std::mutex> hold(closesLock);
  closes.clear();
}

std::vector<HWND> Closes() {
  std::lock_guard<std::mutex> hold(closesLock);
  return closes;
}

// Counts the close request and, as the splash does, ends the thread's loop without
// destroying the window.
LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    std::lock_guard<std::mutex> hold(closesLock);
    closes.push_back(hwnd);
    PostQuitMessage(2);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"CloseSignalTestClass";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, L"CloseSignalTestClass", L"close signal test", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr,
                         nullptr, nullptr);
}

// Runs the thread's message loop until WM_QUIT or `ticks` ticks of 50 ms; the quit code,
// or -1 when the ticks ran out.
int RunLoop(HWND hwnd, int ticks) {
  SetTimer(hwnd, kTickId, 50, nullptr);
  int seen = 0;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) != 0) {
    if (msg.message == WM_TIMER && msg.wParam == kTickId && ++seen >= ticks) {
      KillTimer(hwnd, kTickId);
      return -1;
    }
    DispatchMessageW(&msg);
  }
  KillTimer(hwnd, kTickId);
  return static_cast<int>(msg.wParam);
}

// Before any window there is nothing to close and nothing to clean up: the signal ends
// the process as usual. Each case runs in a fresh copy of this program.
TEST(CloseSignalsDeathTest, BeforeTheFirstWindowASignalEndsTheProcess) {
  ASSERT_TRUE(installed);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EXIT(raise(number), ::testing::KilledBySignal(number), "");
}

TEST(CloseSignals, ASignalClosesTheWindowOnceAndRepeatsAreTheSameRequest) {
  ASSERT_TRUE(installed);
  ForgetCloses();
  HWND hwnd = MakeWindow();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_EQ(raise(SIGTERM), 0);  // caught: the process goes on
  EXPECT_EQ(RunLoop(hwnd, 200), 2);
  EXPECT_EQ(Closes(), std::vector<HWND>{hwnd});

  // The window stays, asked once: later signals ask nothing more of it.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(RunLoop(hwnd, 5), -1);
  EXPECT_EQ(Closes(), std::vector<HWND>{hwnd});
  EXPECT_TRUE(IsWindow(hwnd));
  DestroyWindow(hwnd);
}

TEST(CloseSignals, EveryWindowOfTheProcessIsAskedOnItsOwnThread) {
  ASSERT_TRUE(installed);
  ForgetCloses();
  HWND mine = MakeWindow();
  ASSERT_NE(mine, nullptr);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<int> theirCode{0};
  std::thread other([&] {
    HWND hwnd = MakeWindow();
    theirs = hwnd;
    theirCode = RunLoop(hwnd, 400);
    DestroyWindow(hwnd);
  });
  while (!theirs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);  // to the process: any of its threads takes it
  EXPECT_EQ(RunLoop(mine, 400), 2);
  other.join();
  EXPECT_EQ(theirCode.load(), 2);
  std::vector<HWND> asked = Closes();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(std::find(asked.begin(), asked.end(), mine), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), theirs.load()), asked.end());
  DestroyWindow(mine);
}

// The programs the process starts get the signals' default actions back.
TEST(CloseSignals, AStartedProgramIsEndedByTheSignalsAsUsual) {
  ASSERT_TRUE(installed);
  for (auto [name, number] : {std::pair{L"TERM", SIGTERM}, {L"INT", SIGINT}, {L"HUP", SIGHUP}}) {
    std::wstring line = std::wstring(L"sh -c \"kill -") + name + L" $$; exit 0\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(128 + number)) << "SIG" << std::string(name, name + wcslen(name));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

}  // namespace
