// Shared state of the window, message and X11 code of user32.
#pragma once

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

typedef struct _XDisplay Display;

namespace platform::detail {

using Clock = std::chrono::steady_clock;

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  Clock::time_point due;
};

// One thread's messages. `lock` guards everything below it.
struct ThreadQueue {
  DWORD threadId = 0;
  int wakeFd = -1;  // eventfd written by every post, polled by the waiting thread
  std::mutex lock;
  std::deque<MSG> posted;
  std::deque<MSG> input;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  ~ThreadQueue();
};

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, row by row, not premultiplied
};
struct IconObject {
  std::vector<IconImage> images;
};

struct WindowObject {
  HWND handle = nullptr;
  DWORD threadId = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::wstring className;
  std::wstring title;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  LONG_PTR userData = 0;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  bool visible = false;
  bool destroying = false;
  // Guarded by the registry lock: the layer has asked the window to close (a signal, the
  // display lost, the X window destroyed by another client); it asks only once.
  bool closeRequested = false;
  uint64_t order = 0;  // creation order, for the order of WM_PAINT
  // Guarded by the registry lock: touched by InvalidateRect from any thread.
  bool hasUpdate = false;
  RECT update{};
  cairo_surface_t* backing = nullptr;  // the window's picture, RGB24
  HRGN region = nullptr;
  Display* display = nullptr;
  unsigned long xwindow = 0;
};

// The registry of queues and windows.
std::mutex& RegistryLock();
std::shared_ptr<ThreadQueue> CurrentQueue();                 // made on first use
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId);  // null when the thread has none
std::shared_ptr<WindowObject> FindWindowObject(HWND window);
std::shared_ptr<WindowObject> FindX11Window(Display* display, unsigned long xwindow);
void Wake(ThreadQueue& queue);
void PostInput(ThreadQueue& queue, const MSG& msg);
// Posts WM_CLOSE to the window unless the layer has asked it to close before.
void RequestClose(WindowObject& window);

// X11, one connection per thread. ThreadDisplay opens it on first use; null without a
// display. OpenedThreadDisplay never opens one.
Display* ThreadDisplay();
Display* OpenedThreadDisplay();
// A new connection (message boxes), null without a display. A lost connection (the
// server gone, or the client killed) never ends the process: `lost` becomes true, and
// Xlib's calls on that connection do nothing from then on.
Display* OpenDisplay(std::atomic<bool>& lost);
// The thread's connection is lost; dropping it closes it, and the thread has no display
// from then on: its windows go on off-screen.
bool ThreadDisplayLost();
void DropThreadDisplay();
int DisplayFd(Display* display);
bool X11CreateWindow(WindowObject& window, const IconObject* icon);
void X11DestroyWindow(WindowObject& window);
void X11ShowWindow(WindowObject& window, bool show);
void X11SetShape(WindowObject& window, const std::vector<RECT>& rects);
void X11Present(WindowObject& window);
// Turns the thread's pending X events into input messages and invalidations.
void X11PumpEvents(Display* display, ThreadQueue& queue);
// Virtual key of an X keysym, 0 when it has none.
UINT VirtualKeyOf(unsigned long keysym);
IconObject* IconFromHandle(HICON icon);

}  // namespace platform::detail
