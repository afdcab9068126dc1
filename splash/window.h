// The splash window object: the handles and size of one borderless top-level window,
// and the routing of its messages to registered handlers, a double-buffered paint
// handler or the default window procedure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/win32.h"

struct WinMessage {
  WPARAM wParam;
  LPARAM lParam;
};

class Window;
using MessageHandler = std::function<bool(Window&, WinMessage)>;
using PaintHandler = std::function<void(Window&, Gdiplus::Graphics&)>;

class Window {
 public:
  HINSTANCE hInstance = nullptr;
  HWND hwnd = nullptr;
  DWORD uiThreadId = 0;
  int32_t width = 0;
  int32_t height = 0;
  HRGN region = nullptr;
  std::map<UINT, MessageHandler> handlers;
  PaintHandler paint;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // A second registration for the same message replaces the first.
  void On(UINT message, MessageHandler handler);
  void OnPaint(PaintHandler handler);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void Paint();
};

// The class "PeskorTandorSetup" with icon group 105 and the arrow cursor.
void RegisterSplashClass(HINSTANCE instance);
// Fills `window` (360 by 250, this thread's id) and creates the hidden popup window
// "Kivrel Peskor Installer" centred on the primary screen; `window.hwnd` stays null when
// creation fails. The window's user data holds the address of `window` afterwards.
void CreateSplashWindow(Window& window, HINSTANCE instance);
// The rounded region (4 by 4 corners), then showing the window.
void ShapeAndShowWindow(Window& window);
// Clears the user data, destroys the window, deletes a region the window did not take,
// then releases the paint handler and the handler table.
void TearDownWindow(Window& window);
