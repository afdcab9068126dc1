// A splash window system that cannot make its window: the one failure of start-up that
// a real display never shows on demand. Everything else of the program is the real one.
#include "splash/images.h"
#include "splash/splash.h"
#include "splash/window.h"

void RegisterSplashClass(HINSTANCE) {}

void CreateSplashWindow(Window& window, HINSTANCE instance) {
  window.hInstance = instance;
  window.width = 360;
  window.height = 250;
  window.uiThreadId = GetCurrentThreadId();
  window.hwnd = nullptr;
}

void ShapeAndShowWindow(Window&) {}

void TearDownWindow(Window& window) {
  window.paint = nullptr;
  window.handlers.clear();
}

Gdiplus::Image* LoadImageFromResource(const wchar_t*, const wchar_t*) { return nullptr; }

void TryLoadAnimation(AnimatedImage&) {}

void ComputeSplashLayout(Gdiplus::Image*, const AnimatedImage&, POINT& logoPos, POINT& animPos) {
  logoPos = POINT{180, 76};
  animPos = POINT{180, 100};
}

void RegisterSplashHandlers(Window&, std::atomic<double>&, std::atomic<int32_t>&, std::atomic<double>&, AnimatedImage&,
                            AnimatedImage&, Gdiplus::Image*&, POINT&, POINT&, std::wstring&) {}

void StartSplashTimer(const Window&) {}
