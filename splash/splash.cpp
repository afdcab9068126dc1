/*
 * Drives the splash window from values that another thread updates. Progress, speed and phase
 * arrive as atomics; the timer handler reads them, picks an animation frame, rebuilds the speed
 * text and invalidates the window, and the next paint draws that state. The speed text and the
 * animation records are plain data, because the timer and paint handlers both run on the window's
 * own thread. Phase 0 shows the download view and phase 1 the install view.
 */
#include "splash/splash.h"

#include <boost/format.hpp>
#include <memory>

#include "app/debug_log.h"

namespace {
// Half of the 360 pixel window width set in window.cpp; the two have to change together.
constexpr LONG kCentreX = 180;
constexpr LONG kLogoTop = 76;
constexpr LONG kLogoToBarGap = 24;
constexpr Gdiplus::REAL kBarToTextOrigin = 32;
// Fixed span used to right-align the speed text; ComputeSplashLayout centres the bar by its
// picture's real width instead.
constexpr Gdiplus::REAL kBarWidth = 240.0f;
constexpr double kMegabyteThreshold = 1024.0;
constexpr UINT kTimerIntervalMs = 100;
constexpr Gdiplus::ARGB kBackground = 0xFFFFFFFF;
constexpr Gdiplus::ARGB kBorder = 0xFFE5E4E7;
constexpr Gdiplus::ARGB kText = 0xFF373750;
constexpr const wchar_t* kFontFamily = L"Segoe UI";
constexpr Gdiplus::REAL kFontSize = 13;
constexpr WPARAM kCancelled = 2;

std::wstring SpeedText(double kiBps) {
  // The comparison is strict: 1024 still prints as 1024.00KB/s, while 1536 prints as 1.50MB/s.
  if (kiBps > kMegabyteThreshold) return (boost::wformat(L"%1$2.2fMB/s") % (kiBps / 1024)).str();
  return (boost::wformat(L"%1$2.2fKB/s") % kiBps).str();
}

// The whole-number part of the percentage. A value the worker should never write (below
// 0, not a number, beyond the 32-bit range) gives 0 or the largest value instead of an
// undefined conversion.
uint32_t WholePercent(double percent) {
  // Written as a negation so that NaN, for which every ordered comparison is false, also ends up
  // here.
  if (!(percent >= 0)) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(percent);
}

// The image must not be null and the frame must be below frameCount; callers check the first and
// take a modulo for the second.
void SelectFrame(AnimatedImage& animation, uint32_t frame) {
  animation.currentFrame = frame;
  animation.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, animation.currentFrame);
}

// "Segoe UI" when installed, else the generic sans-serif family; null when neither gives a font.
std::unique_ptr<Gdiplus::Font> MakeFont() {
  std::unique_ptr<Gdiplus::Font> font;
  {
    std::unique_ptr<Gdiplus::FontFamily> family(new Gdiplus::FontFamily(kFontFamily));
    if (family && family->GetLastStatus() == Gdiplus::Ok) {
      font.reset(new Gdiplus::Font(family.get(), kFontSize, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel));
      // GDI+ constructors report failure through the object's status, so a non-null font can still
      // be unusable.
      if (font && font->GetLastStatus() != Gdiplus::Ok) font.reset();
    }
  }
  if (!font) {
    font.reset(new Gdiplus::Font(Gdiplus::FontFamily::GenericSansSerif(), kFontSize, Gdiplus::FontStyleRegular,
                                 Gdiplus::UnitPixel));
    if (font && font->GetLastStatus() != Gdiplus::Ok) font.reset();
  }
  return font;
}
}  // namespace

// With a 100 by 60 logo and a 240 wide bar, logoPos becomes (130, 76) and animPos (60, 160). A
// picture wider than 360 gets a negative x and is cut evenly on both sides.
void ComputeSplashLayout(Gdiplus::Image* logoImage, const AnimatedImage& downloadAnim, POINT& logoPos, POINT& animPos) {
  UINT logoWidth = logoImage ? logoImage->GetWidth() : 0;
  UINT logoHeight = logoImage ? logoImage->GetHeight() : 0;
  UINT barWidth = downloadAnim.image ? downloadAnim.image->GetWidth() : 0;
  logoPos.x = kCentreX - static_cast<LONG>(logoWidth / 2);
  logoPos.y = kLogoTop;
  animPos.x = kCentreX - static_cast<LONG>(barWidth / 2);
  animPos.y = kLogoTop + static_cast<LONG>(logoHeight) + kLogoToBarGap;
}

bool OnKeyUp(Window&, WinMessage message) {
  // Returning false passes other keys on to the default window procedure.
  if (message.wParam != VK_ESCAPE) return false;
  LogInfo(L"exiting - user pressed escape");
  PostQuitMessage(static_cast<int>(kCancelled));
  return true;
}

bool OnClose(Window&, WinMessage) {
  LogInfo(L"exiting - user closed window");
  PostQuitMessage(static_cast<int>(kCancelled));
  // Reporting the message as handled keeps the default procedure from destroying the window, which
  // is left to TearDownWindow.
  return true;
}

bool OnCommand(Window& window, WinMessage message) {
  // Other command values must not end the loop, since wParam becomes its exit code.
  if (message.wParam < 1 || message.wParam > 3) return false;
  PostThreadMessageW(window.uiThreadId, WM_QUIT, message.wParam, 0);
  return true;
}

// In phase 0 a tick does work only when the whole percentage differs from the selected frame. With
// 101 frames, 37.8 selects frame 37 and a later 37.9 changes nothing, so the speed text is
// refreshed with the percentage, not on each tick. At 0 percent the initial frame 0 already
// matches, and the text stays as it was.
bool OnTimerTick(Window& window, WinMessage message, std::atomic<double>& progressPercent, std::atomic<int32_t>& phase,
                 AnimatedImage& downloadAnim, std::atomic<double>& speedKiBps, std::wstring& speedText,
                 AnimatedImage& installAnim) {
  if (message.wParam != SplashTimerId) return false;
  const uint32_t percent = WholePercent(progressPercent.load());
  if (phase.load() == 0 && downloadAnim.currentFrame != percent) {
    // The frameCount test prevents a modulo by zero when the animation could not be read; the text
    // below is still updated.
    if (downloadAnim.image && downloadAnim.frameCount > 0) SelectFrame(downloadAnim, percent % downloadAnim.frameCount);
    speedText = SpeedText(speedKiBps.load());
    // No background erase is needed, because PaintSplash fills the whole window area itself.
    InvalidateRect(window.hwnd, nullptr, FALSE);
    return true;
  }
  if (phase.load() == 1) {
    // The install animation is independent of progress and loops: with 30 frames, frame 29 is
    // followed by 0.
    if (installAnim.image && installAnim.frameCount > 0)
      SelectFrame(installAnim, (installAnim.currentFrame + 1) % installAnim.frameCount);
    InvalidateRect(window.hwnd, nullptr, FALSE);
    return true;
  }
  return true;
}

void PaintSplash(Window& window, Gdiplus::Graphics& graphics, Gdiplus::Image*& logoImage, POINT& logoPos,
                 POINT& animPos, std::atomic<int32_t>& phase, AnimatedImage& downloadAnim, std::wstring& speedText,
                 AnimatedImage& installAnim) {
  std::unique_ptr<Gdiplus::SolidBrush> background(new Gdiplus::SolidBrush(Gdiplus::Color(kBackground)));
  graphics.FillRectangle(background.get(), 0, 0, window.width, window.height);
  std::unique_ptr<Gdiplus::Pen> border(new Gdiplus::Pen(Gdiplus::Color(kBorder), 1));
  // GDI+ draws the far edges at x + width and y + height, so in a 360 by 250 window they fall on
  // column 358 and row 248, inside the visible area.
  graphics.DrawRectangle(border.get(), 0, 0, window.width - 2, window.height - 2);
  if (logoImage) graphics.DrawImage(logoImage, static_cast<INT>(logoPos.x), static_cast<INT>(logoPos.y));

  std::unique_ptr<Gdiplus::Font> font = MakeFont();
  std::unique_ptr<Gdiplus::SolidBrush> textBrush(new Gdiplus::SolidBrush(Gdiplus::Color(kText)));
  const Gdiplus::PointF textOrigin(static_cast<Gdiplus::REAL>(animPos.x),
                                   static_cast<Gdiplus::REAL>(animPos.y) + kBarToTextOrigin);

  // For a phase other than 0 and 1, just the background, border and logo appear.
  if (phase.load() == 0) {
    if (downloadAnim.image) graphics.DrawImage(downloadAnim.image, static_cast<INT>(animPos.x), static_cast<INT>(animPos.y));
    if (font) {
      Gdiplus::RectF box;
      graphics.MeasureString(speedText.c_str(), static_cast<INT>(speedText.size()), font.get(), textOrigin, &box);
      // Right-aligns the speed with the bar's end: with the bar at x 60 and a text 70 wide, it
      // starts at 60 + 240 - 70 = 230.
      const Gdiplus::PointF speedOrigin(static_cast<Gdiplus::REAL>(animPos.x) + kBarWidth - box.Width, textOrigin.Y);
      graphics.DrawString(speedText.c_str(), static_cast<INT>(speedText.size()), font.get(), speedOrigin, textBrush.get());
      graphics.DrawString(L"Downloading...", -1, font.get(), textOrigin, textBrush.get());
    }
  } else if (phase.load() == 1) {
    if (installAnim.image) graphics.DrawImage(installAnim.image, static_cast<INT>(animPos.x), static_cast<INT>(animPos.y));
    if (font) graphics.DrawString(L"Installing...", -1, font.get(), textOrigin, textBrush.get());
  }

  textBrush.reset();
  font.reset();
  border.reset();
  background.reset();
}

// The captured objects must outlive the handlers, which stay registered until TearDownWindow drops
// them. The logo is captured as a reference to the pointer, so a pointer assigned later is the one
// painted.
void RegisterSplashHandlers(Window& window, std::atomic<double>& progressPercent, std::atomic<int32_t>& phase,
                            std::atomic<double>& speedKiBps, AnimatedImage& downloadAnim, AnimatedImage& installAnim,
                            Gdiplus::Image*& logoImage, POINT& logoPos, POINT& animPos, std::wstring& speedText) {
  window.On(WM_KEYUP, OnKeyUp);
  window.On(WM_CLOSE, OnClose);
  window.On(WM_COMMAND, OnCommand);
  window.On(WM_TIMER, [&progressPercent, &phase, &downloadAnim, &speedKiBps, &speedText, &installAnim](
                          Window& w, WinMessage message) {
    return OnTimerTick(w, message, progressPercent, phase, downloadAnim, speedKiBps, speedText, installAnim);
  });
  window.OnPaint([&logoImage, &logoPos, &animPos, &phase, &downloadAnim, &speedText, &installAnim](
                     Window& w, Gdiplus::Graphics& graphics) {
    PaintSplash(w, graphics, logoImage, logoPos, animPos, phase, downloadAnim, speedText, installAnim);
  });
}

// Call this after the window exists: without a window handle SetTimer ignores the given id, and
// the ticks would not reach OnTimerTick.
void StartSplashTimer(const Window& window) { SetTimer(window.hwnd, SplashTimerId, kTimerIntervalMs, nullptr); }
