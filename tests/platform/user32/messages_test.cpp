// The layer's message queue: retrieval order, generated timer and paint messages, posts
// across threads, and the default window procedure.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

std::vector<std::pair<HWND, UINT>>* calls = nullptr;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (calls) calls->push_back({hwnd, message});
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = L"QueueTestClass";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, L"QueueTestClass", L"queue test", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr, nullptr);
}

void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(MessageQueue, PostedThenQuitThenPaintThenTimer) {
  HWND hwnd = MakeWindow();
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_SHOW);  // leaves the window to be painted
  SetTimer(hwnd, 5, 10, nullptr);
  Sleep(30);
  PostQuitMessage(9);
  PostMessageW(hwnd, WM_USER, 1, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 2, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 4, 0);  // an ordinary posted message

  std::vector<std::pair<UINT, WPARAM>> order;
  MSG msg;
  for (int i = 0; i < 6 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    order.push_back({msg.message, msg.wParam});
    if (msg.message == WM_PAINT) DispatchMessageW(&msg);  // the default validates it
  }
  std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_USER, 1}, {WM_USER + 1, 2}, {WM_QUIT, 4}, {WM_QUIT, 9}, {WM_PAINT, 0}, {WM_TIMER, 5}};
  EXPECT_EQ(order, expected);
  DestroyWindow(hwnd);
  Drain();
}

TEST(MessageQueue, ALateTimerGivesOneMessageNotABacklog) {
  HWND hwnd = MakeWindow();
  SetTimer(hwnd, 1, 10, nullptr);
  Sleep(120);  // a dozen elapses
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
  // The timer ended with the window.
  Sleep(30);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, APostFromAnotherThreadWakesTheWaitingThread) {
  HWND hwnd = MakeWindow();
  DWORD self = GetCurrentThreadId();
  std::thread other([hwnd, self] {
    Sleep(50);
    PostMessageW(hwnd, WM_COMMAND, 3, 0);
    PostThreadMessageW(self, WM_QUIT, 7, 0);
  });
  // No timer runs: only the posts can end these waits.
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 7u);
  other.join();
  DestroyWindow(hwnd);
}

TEST(MessageQueue, PostsToAThreadOrWindowThatIsNotThereFail) {
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  HWND hwnd = MakeWindow();
  DestroyWindow(hwnd);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST(MessageQueue, DispatchCallsTheWindowsProcedureAndAThreadMessageReachesNone) {
  std::vector<std::pair<HWND, UINT>> seen;
  calls = &seen;
  HWND hwnd = MakeWindow();
  std::vector<std::pair<HWND, UINT>> creation = {
      {hwnd, WM_NCCREATE}, {hwnd, WM_NCCALCSIZE}, {hwnd, WM_CREATE}, {hwnd, WM_SIZE}, {hwnd, WM_MOVE}};
  EXPECT_EQ(seen, creation);
  seen.clear();
  PostMessageW(hwnd, WM_USER, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{hwnd, WM_USER}}));
  seen.clear();
  // The default procedure of WM_CLOSE destroys the window.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  std::vector<std::pair<HWND, UINT>> closing = {{hwnd, WM_CLOSE}, {hwnd, WM_DESTROY}, {hwnd, WM_NCDESTROY}};
  EXPECT_EQ(seen, closing);
  EXPECT_FALSE(IsWindow(hwnd));
  calls = nullptr;
}

TEST(MessageQueue, AHiddenWindowIsNotPaintedUntilShown) {
  HWND hwnd = MakeWindow();
  InvalidateRect(hwnd, nullptr, FALSE);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  ShowWindow(hwnd, SW_SHOWNORMAL);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  PAINTSTRUCT ps;
  ASSERT_NE(BeginPaint(hwnd, &ps), nullptr);
  EXPECT_EQ(ps.rcPaint.right, 50);
  EXPECT_EQ(ps.rcPaint.bottom, 40);
  EndPaint(hwnd, &ps);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

}  // namespace
