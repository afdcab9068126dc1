/*
 * Owns the life of the splash window and routes its messages. The calls go in order: register the
 * class, create the window, shape and show it, tear it down. WndProc finds the Window object
 * through the handle's user data and passes each message to a registered handler, the paint
 * handler or the default procedure. The region flag is shared by the whole file, so it serves one
 * window at a time.
 */
#include "splash/window.h"

#include <memory>

namespace {
constexpr const wchar_t* kClassName = L"PeskorTandorSetup";
constexpr const wchar_t* kTitle = L"Kivrel Peskor Installer";
// Same value as IDI_APP_ICON in resources/resource.h.
constexpr WORD kIconId = 105;
constexpr int32_t kWidth = 360;
constexpr int32_t kHeight = 250;
constexpr int kCornerEllipse = 4;

// Whether SetWindowRgn accepted the region (then the system frees it with the window).
bool regionTaken = false;
}  // namespace

LRESULT CALLBACK Window::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The user data is still null for messages sent during CreateWindowExW, and null again once
  // teardown has begun.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

void Window::On(UINT message, MessageHandler handler) { handlers[message] = std::move(handler); }

void Window::OnPaint(PaintHandler handler) { paint = std::move(handler); }

// A handler that returns false lets the message continue to painting or default handling. Handlers
// must not replace or clear their own table entry while running, as that would destroy the
// function being executed.
LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = handlers.find(message);
  if (found != handlers.end() && found->second && found->second(*this, WinMessage{wParam, lParam})) return 0;
  if (message == WM_PAINT && paint) {
    Paint();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Composes the whole picture in a memory bitmap and copies it to the window at once.
void Window::Paint() {
  PAINTSTRUCT ps;
  HDC windowDc = BeginPaint(hwnd, &ps);
  HDC memoryDc = CreateCompatibleDC(windowDc);
  // Made from the window's DC, because a new memory DC holds a monochrome bitmap and would yield
  // another one.
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, width, height);
  HGDIOBJ previous = SelectObject(memoryDc, bitmap);
  {
    Gdiplus::Graphics graphics(memoryDc);
    paint(*this, graphics);
    BitBlt(windowDc, 0, 0, width, height, memoryDc, 0, 0, SRCCOPY);
  }
  // A bitmap cannot be deleted while selected into a DC, so the old one goes back first; the
  // Graphics object is already gone by then.
  SelectObject(memoryDc, previous);
  DeleteObject(bitmap);
  DeleteDC(memoryDc);
  EndPaint(hwnd, &ps);
}

void RegisterSplashClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(WNDCLASSEXW);
  windowClass.style = 0;
  windowClass.lpfnWndProc = Window::WndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));  // an integer resource either way
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  RegisterClassExW(&windowClass);
}

void CreateSplashWindow(Window& window, HINSTANCE instance) {
  window.hInstance = instance;
  window.width = kWidth;
  window.height = kHeight;
  // Must run on the thread that pumps messages, as OnCommand posts WM_QUIT to this id.
  window.uiThreadId = GetCurrentThreadId();
  // On a 1920 by 1080 screen the window lands at (780, 415).
  window.hwnd = CreateWindowExW(0, kClassName, kTitle, WS_POPUP, GetSystemMetrics(SM_CXSCREEN) / 2 - window.width / 2,
                                GetSystemMetrics(SM_CYSCREEN) / 2 - window.height / 2, window.width, window.height,
                                nullptr, nullptr, window.hInstance, &window);
  if (window.hwnd) SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window));
}

void ShapeAndShowWindow(Window& window) {
  window.region = CreateRoundRectRgn(0, 0, window.width, window.height, kCornerEllipse, kCornerEllipse);
  regionTaken = window.hwnd && window.region && SetWindowRgn(window.hwnd, window.region, TRUE) != 0;
  if (window.hwnd) ShowWindow(window.hwnd, SW_SHOWNORMAL);
}

void TearDownWindow(Window& window) {
  if (window.hwnd) {
    // Cleared first, so that messages sent by DestroyWindow bypass the handlers.
    SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, 0);
    DestroyWindow(window.hwnd);
  }
  if (window.region && !regionTaken) DeleteObject(window.region);
  window.region = nullptr;
  regionTaken = false;
  window.hwnd = nullptr;
  window.paint = nullptr;
  window.handlers.clear();
}
