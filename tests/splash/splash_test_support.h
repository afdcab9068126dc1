// Helpers shared by the splash tests: captured log lines, the splash set up as the entry
// point does it, and reading pictures back.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/pixels.h"
#include "platform/win32.h"
#include "splash/images.h"
#include "splash/splash.h"
#include "splash/window.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_lines.h"

namespace splash_test {

using LogCapture = kp_test::CapturedLog;

using kp_test::ErrorLine;
using kp_test::InfoLine;

// Everything the entry point owns for the splash, set up in its order.
struct Splash {
  Gdiplus::Image* logoImage = nullptr;
  AnimatedImage downloadAnim;
  AnimatedImage installAnim;
  POINT logoPos{};
  POINT animPos{};
  Window window;
  std::atomic<double> progressPercent{0.0};
  std::atomic<double> speedKiBps{0.0};
  std::atomic<int32_t> phase{0};
  std::wstring speedText;

  void LoadPictures() {
    logoImage = LoadImageFromResource(L"PNG", MAKEINTRESOURCEW(107));
    downloadAnim = AnimatedImage{LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(103)), 0, 0};
    TryLoadAnimation(downloadAnim);
    installAnim = AnimatedImage{LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(104)), 0, 0};
    TryLoadAnimation(installAnim);
  }
  // Layout, class, window, start values, handlers; region and showing when `show`.
  void SetUp(bool show) {
    ComputeSplashLayout(logoImage, downloadAnim, logoPos, animPos);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterSplashClass(instance);
    CreateSplashWindow(window, instance);
    speedText = L"";
    RegisterSplashHandlers(window, progressPercent, phase, speedKiBps, downloadAnim, installAnim, logoImage, logoPos,
                           animPos, speedText);
    if (show) ShapeAndShowWindow(window);
  }
  ~Splash() {
    TearDownWindow(window);
    delete installAnim.image;
    delete downloadAnim.image;
    delete logoImage;
  }
};

// What `draw` paints through a Graphics over a fresh memory bitmap of the given size,
// read back.
template <typename Draw>
platform::testing::Pixels RenderInMemory(int width, int height, Draw draw) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  {
    Gdiplus::Graphics graphics(dc);
    draw(graphics);
  }
  platform::testing::Pixels pixels;
  platform::testing::ReadBitmapPixels(bitmap, pixels);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

// PaintSplash into a fresh 360 by 250 memory bitmap, read back.
inline platform::testing::Pixels RenderSplash(Splash& s) {
  return RenderInMemory(360, 250, [&s](Gdiplus::Graphics& graphics) {
    PaintSplash(s.window, graphics, s.logoImage, s.logoPos, s.animPos, s.phase, s.downloadAnim, s.speedText,
                s.installAnim);
  });
}

// The image's active frame drawn alone on a black bitmap of its size.
inline platform::testing::Pixels RenderImage(Gdiplus::Image* image) {
  return RenderInMemory(static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()),
                        [image](Gdiplus::Graphics& graphics) { graphics.DrawImage(image, 0, 0); });
}

constexpr uint32_t kTrack = 0xFFE8EBED;
constexpr uint32_t kFill = 0xFF51007A;

// The columns of one bar picture (240 wide, starting at x0 in rows y0..y0+23), each as
// 'F' (fill), 'T' (track) or '?' (anything else, or not the same down the column).
inline std::string BarColumns(const platform::testing::Pixels& p, int x0, int y0) {
  std::string columns;
  for (int x = x0; x < x0 + 240; ++x) {
    uint32_t top = p.At(x, y0);
    bool same = true;
    for (int y = y0; y < y0 + 24; ++y) same = same && p.At(x, y) == top;
    columns += !same ? '?' : top == kFill ? 'F' : top == kTrack ? 'T' : '?';
  }
  return columns;
}

// Columns first..last filled, the rest track.
inline std::string ExpectedColumns(int first, int last) {
  std::string columns(240, 'T');
  for (int x = first; x <= last; ++x) columns[static_cast<size_t>(x)] = 'F';
  return columns;
}

}  // namespace splash_test
