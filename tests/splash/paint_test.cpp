// PaintSplash rendered into a memory bitmap: colours, border, logo, bars and texts.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/splash/splash_test_support.h"

namespace {

using namespace splash_test;
using platform::testing::Pixels;

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBorder = 0xFFE5E4E7;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive; right < 0 when empty
  bool Empty() const { return right < 0; }
};

// The box of the pixels in the area that differ from white (text and logo ink).
Box InkBox(const Pixels& p, int x0, int y0, int x1, int y1) {
  Box box;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (p.At(x, y) != kWhite) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    s.LoadPictures();
    s.SetUp(false);
  }
  void Select(AnimatedImage& animation, uint32_t frame) {
    animation.currentFrame = frame;
    animation.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, frame);
  }
  Splash s;
};

TEST_F(Paint, TheBackgroundBorderAndLogo) {
  EXPECT_EQ(s.logoPos.x, 71);
  EXPECT_EQ(s.logoPos.y, 76);
  EXPECT_EQ(s.animPos.x, 60);
  EXPECT_EQ(s.animPos.y, 137);
  Pixels p = RenderSplash(s);
  ASSERT_EQ(p.width, 360);
  // The outline covers columns 0 and 358 and rows 0 and 248; column 359 and row 249 stay white.
  for (int x = 0; x <= 358; ++x) {
    ASSERT_EQ(p.At(x, 0), kBorder) << x;
    ASSERT_EQ(p.At(x, 248), kBorder) << x;
    ASSERT_EQ(p.At(x, 249), kWhite) << x;
  }
  for (int y = 0; y <= 248; ++y) {
    ASSERT_EQ(p.At(0, y), kBorder) << y;
    ASSERT_EQ(p.At(358, y), kBorder) << y;
    ASSERT_EQ(p.At(359, y), kWhite) << y;
  }
  EXPECT_EQ(p.At(359, 249), kWhite);
  EXPECT_EQ(p.At(1, 1), kWhite);
  EXPECT_EQ(p.At(357, 247), kWhite);
  // The wordmark lies inside the logo's 218 by 37 box at (71, 76), and has soft edges.
  Box logo = InkBox(p, 1, 1, 358, 137);
  ASSERT_FALSE(logo.Empty());
  EXPECT_GE(logo.left, 71);
  EXPECT_GE(logo.top, 76);
  EXPECT_LE(logo.right, 71 + 217);
  EXPECT_LE(logo.bottom, 76 + 36);
  EXPECT_GT(logo.right - logo.left, 150);
  bool black = false, grey = false;
  for (int y = 76; y < 113; ++y)
    for (int x = 71; x < 289; ++x) {
      black = black || p.At(x, y) == 0xFF000000u;
      grey = grey || (p.At(x, y) != kWhite && p.At(x, y) != 0xFF000000u);
    }
  EXPECT_TRUE(black);
  EXPECT_TRUE(grey);
}

TEST_F(Paint, TheDownloadBarShowsTheSelectedFrame) {
  for (uint32_t frame : {0u, 1u, 50u, 99u}) {
    Select(s.downloadAnim, frame);
    Pixels p = RenderSplash(s);
    int filled = static_cast<int>(std::lround(240.0 * frame / 99));
    EXPECT_EQ(BarColumns(p, 60, 137), ExpectedColumns(0, filled - 1)) << frame;
    EXPECT_EQ(p.At(59, 140), kWhite);
    EXPECT_EQ(p.At(300, 140), kWhite);
    EXPECT_EQ(p.At(100, 136), kWhite);
    EXPECT_EQ(p.At(100, 161), kWhite);
  }
  // At 100 % the timer selects frame 0: the empty track.
  s.progressPercent = 100.0;
  s.window.HandleMessage(WM_TIMER, SplashTimerId, 0);
  EXPECT_EQ(BarColumns(RenderSplash(s), 60, 137), ExpectedColumns(0, -1));
}

TEST_F(Paint, TheSpeedTextEndsAtTheBarsRightEndAndDownloadingStartsAtTheOrigin) {
  s.speedText = L"512.30KB/s";
  Pixels p = RenderSplash(s);
  // Texts hang from the origin's y of 169 (layout box top); 13-pixel glyphs.
  Box left = InkBox(p, 60, 165, 180, 190);
  Box right = InkBox(p, 180, 165, 358, 190);
  ASSERT_FALSE(left.Empty());
  ASSERT_FALSE(right.Empty());
  EXPECT_GE(left.left, 60);
  EXPECT_LE(left.left, 64);  // the leading padding of the layout box
  EXPECT_GE(left.top, 169);
  EXPECT_LE(left.bottom, 169 + 16);
  EXPECT_LE(right.right, 300);
  EXPECT_GE(right.right, 295);  // only the trailing padding after the last glyph
  EXPECT_GE(right.top, 169);
  EXPECT_GT(right.right - right.left, 40);  // the whole text, not a glyph
  // The text colour is used in full inside the glyphs.
  bool textColour = false;
  for (int y = 169; y < 186; ++y)
    for (int x = 60; x < 300; ++x) textColour = textColour || p.At(x, y) == 0xFF373750u;
  EXPECT_TRUE(textColour);
}

TEST_F(Paint, AnEmptySpeedTextDrawsNothingAtTheRightButDownloadingStays) {
  Pixels p = RenderSplash(s);
  EXPECT_TRUE(InkBox(p, 180, 162, 358, 200).Empty());
  EXPECT_FALSE(InkBox(p, 60, 162, 180, 200).Empty());
}

TEST_F(Paint, TheInstallViewShowsTheBlockAndInstalling) {
  s.phase = 1;
  s.speedText = L"1.50MB/s";  // not drawn in this view
  struct Case {
    uint32_t frame;
    int first, last;
  } cases[] = {{1, 0, 2}, {16, 0, 46}, {17, 1, 48}, {82, 191, 238}, {83, 193, 239}, {98, 237, 239}, {99, 0, -1}};
  Box installing;
  for (const Case& c : cases) {
    Select(s.installAnim, c.frame);
    Pixels p = RenderSplash(s);
    EXPECT_EQ(BarColumns(p, 60, 137), ExpectedColumns(c.first, c.last)) << c.frame;
    installing = InkBox(p, 60, 162, 358, 200);
  }
  ASSERT_FALSE(installing.Empty());
  EXPECT_LE(installing.left, 64);
  EXPECT_LT(installing.right, 160);  // "Installing..." alone, no speed text at the right
}

TEST_F(Paint, AnotherPhaseShowsOnlyBackgroundBorderAndLogo) {
  s.phase = 2;
  s.speedText = L"1.50MB/s";
  Pixels p = RenderSplash(s);
  EXPECT_TRUE(InkBox(p, 1, 120, 358, 248).Empty());
  EXPECT_FALSE(InkBox(p, 1, 1, 358, 120).Empty());
}

TEST(PaintWithoutPictures, MissingImagesAreLaidOutAsEmptyAndNotDrawn) {
  Splash s;  // nothing loaded
  s.SetUp(false);
  EXPECT_EQ(s.logoPos.x, 180);
  EXPECT_EQ(s.logoPos.y, 76);
  EXPECT_EQ(s.animPos.x, 180);
  EXPECT_EQ(s.animPos.y, 100);
  s.speedText = L"0.00KB/s";
  Pixels p = RenderSplash(s);
  EXPECT_TRUE(InkBox(p, 1, 1, 358, 131).Empty());  // no logo, no bar
  Box text = InkBox(p, 1, 131, 358, 160);           // texts from (180, 132)
  ASSERT_FALSE(text.Empty());
  EXPECT_GE(text.left, 180);
  EXPECT_LE(text.right, 420 - 1);
  s.phase = 1;
  p = RenderSplash(s);
  text = InkBox(p, 1, 131, 358, 160);
  ASSERT_FALSE(text.Empty());
  EXPECT_GE(text.left, 180);
}

TEST(PaintFonts, SegoeUiIsMissingHereSoTheGenericSansSerifFamilyIsTaken) {
  Gdiplus::FontFamily segoe(L"Segoe UI");
  EXPECT_EQ(segoe.GetLastStatus(), Gdiplus::FontFamilyNotFound);
  Gdiplus::Font fromMissing(&segoe, 13, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  EXPECT_NE(fromMissing.GetLastStatus(), Gdiplus::Ok);
  const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
  ASSERT_NE(generic, nullptr);
  WCHAR name[32];
  ASSERT_EQ(generic->GetFamilyName(name), Gdiplus::Ok);
  EXPECT_EQ(std::wstring(name), L"DejaVu Sans");
  Gdiplus::Font font(generic, 13, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  EXPECT_EQ(font.GetLastStatus(), Gdiplus::Ok);
  Gdiplus::FontFamily dejavu(L"dejavu sans");  // family names match without regard to case
  EXPECT_EQ(dejavu.GetLastStatus(), Gdiplus::Ok);
}

}  // namespace
