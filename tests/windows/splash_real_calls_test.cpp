// What the real user32, GDI and resource calls do with the splash window where the Linux
// layer answers otherwise (windows/excluded-tests.txt names the shared tests concerned):
// the round region's extent, the paint clip, the messages of creation, invalidation of a
// hidden window, the icon group's layout, and what a fresh memory DC is compatible with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/splash/splash_test_support.h"

namespace {

using platform::testing::Pixels;

// Null outside the creation test, so Recording notes nothing then. It points at a vector local to
// that test and must not outlive it.
std::vector<UINT>* seen = nullptr;

// Runs inside CreateWindowExW on the calling thread, so the list is complete when that call
// returns. Each message still goes on to DefWindowProcW: its TRUE for WM_NCCREATE is what lets
// creation continue.
LRESULT CALLBACK Recording(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (seen) seen->push_back(message);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(RealCalls, TheRoundRegionLeavesOutTheRightColumnAndTheBottomRow) {
  HRGN region = CreateRoundRectRgn(0, 0, 360, 250, 4, 4);
  ASSERT_NE(region, nullptr);
  RECT box{};
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 359);
  EXPECT_EQ(box.bottom, 249);
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {0, 0, false},    {358, 0, false},  {0, 248, false},  {358, 248, false},  // the corners of 359 by 249
      {1, 0, true},     {0, 1, true},     {357, 0, true},   {358, 1, true},     {1, 248, true},
      {357, 248, true}, {180, 125, true}, {358, 125, true}, {180, 248, true},
      {359, 125, false}, {180, 249, false},  // the column and row beyond the box
  };
  // PtInRegion returns any nonzero value for a hit, hence the != 0. The box's right edge of 359 is
  // exclusive: x = 358 at y = 125 is inside, x = 359 is not.
  for (const Case& c : cases) EXPECT_EQ(PtInRegion(region, c.x, c.y) != 0, c.inside) << c.x << "," << c.y;
  EXPECT_TRUE(DeleteObject(region));
}

TEST(RealCalls, CreationSendsSizeAndMoveAfterCreate) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Recording;
  wc.lpszClassName = L"RealCallsRecording";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  std::vector<UINT> messages;
  seen = &messages;
  // Without WS_VISIBLE the window stays hidden, so no show, activation or paint messages join the
  // expected list.
  HWND hwnd = CreateWindowExW(0, L"RealCallsRecording", L"", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr,
                              nullptr);
  // Recording stops before the assertion, which may leave the test early, and before
  // DestroyWindow, which sends messages of its own.
  seen = nullptr;
  ASSERT_NE(hwnd, nullptr);
  const std::vector<UINT> expected = {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(messages, expected);
  DestroyWindow(hwnd);
}

// A splash whose window exists but is still hidden; each test shows it when it needs to. Ticks are
// passed straight to HandleMessage, so frames advance without waiting for a real timer.
class ShownSplash : public ::testing::Test {
 protected:
  void SetUp() override {
    s.LoadPictures();
    s.SetUp(false);
    ASSERT_NE(s.window.hwnd, nullptr);
  }
  // Empties the queue without blocking. WM_PAINT is reported as long as part of the window is
  // invalid, so this returns only after painting has validated it.
  void DispatchReady() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT) DispatchMessageW(&msg);
  }
  splash_test::Splash s;
};

TEST_F(ShownSplash, OnlyAShownWindowKeepsTheTimersRedraw) {
  s.progressPercent = 42.0;
  EXPECT_EQ(s.window.HandleMessage(WM_TIMER, SplashTimerId, 0), 0);
  EXPECT_EQ(s.downloadAnim.currentFrame, 42u);
  EXPECT_FALSE(GetUpdateRect(s.window.hwnd, nullptr, FALSE));  // hidden: nothing to redraw

  ShapeAndShowWindow(s.window);
  DispatchReady();
  // The update region must be empty here, or the one found below could be left over from showing
  // the window instead of coming from the tick.
  ASSERT_FALSE(GetUpdateRect(s.window.hwnd, nullptr, FALSE));
  s.progressPercent = 43.0;
  s.window.HandleMessage(WM_TIMER, SplashTimerId, 0);
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(s.window.hwnd, &update, FALSE));
  EXPECT_EQ(update.right, 360);  // the whole client area
  EXPECT_EQ(update.bottom, 250);
  s.phase = 1;
  // Paints away the download tick's invalid area, so that the last check sees only what the
  // install tick invalidates.
  DispatchReady();
  s.window.HandleMessage(WM_TIMER, SplashTimerId, 0);
  EXPECT_EQ(s.installAnim.currentFrame, 1u);
  EXPECT_TRUE(GetUpdateRect(s.window.hwnd, nullptr, FALSE));
}

TEST_F(ShownSplash, ThePaintReachesTheWindowOnlyWhereItWasInvalid) {
  ShapeAndShowWindow(s.window);
  DispatchReady();  // the first paint: the whole splash
  Pixels before;
  ASSERT_TRUE(platform::testing::ReadWindowPixels(s.window.hwnd, before));
  EXPECT_EQ(before.At(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(before.At(1, 0), 0xFFE5E4E7u);  // the border
  EXPECT_EQ(splash_test::BarColumns(before, 60, 137), splash_test::ExpectedColumns(0, -1));

  // Frame 99 (the full bar) painted while only a 10 by 4 strip of the bar is invalid.
  s.downloadAnim.currentFrame = 99;
  // No tick runs in this test, so the frame counter and the image's active frame are both set by
  // hand.
  s.downloadAnim.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, 99);
  RECT strip{100, 140, 110, 144};
  InvalidateRect(s.window.hwnd, &strip, FALSE);
  DispatchReady();
  Pixels after;
  ASSERT_TRUE(platform::testing::ReadWindowPixels(s.window.hwnd, after));
  for (int y = 137; y < 161; ++y)
    for (int x = 60; x < 300; ++x) {
      // RECT edges are half-open: columns 100 to 109 and rows 140 to 143, 40 pixels, take the
      // fill. The rest keeps the first paint's track colour although the handler drew a full bar.
      const bool inStrip = x >= 100 && x < 110 && y >= 140 && y < 144;
      ASSERT_EQ(after.At(x, y), inStrip ? splash_test::kFill : splash_test::kTrack) << x << "," << y;
    }
}

TEST(RealCalls, TheIconGroupNamesFiveIconResources) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(105), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, group)));
  // A 6-byte header and five 14-byte entries, 76 bytes. An entry ends in a 2-byte resource id.
  ASSERT_EQ(SizeofResource(nullptr, group), 6u + 5 * 14);
  // Little-endian words 0, 1 (icon) and 5 (entries). The explicit length keeps the embedded zero
  // bytes in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 6), std::string("\0\0\1\0\5\0", 6));
  const int sizes[] = {16, 24, 32, 48, 0};  // 0 stands for 256
  for (int i = 0; i < 5; ++i) {
    const unsigned char* entry = bytes + 6 + 14 * i;
    EXPECT_EQ(entry[0], sizes[i]) << i;
    EXPECT_EQ(entry[6] | entry[7] << 8, 32) << i;  // bits per pixel
    const WORD id = static_cast<WORD>(entry[12] | entry[13] << 8);
    HRSRC icon = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(icon, nullptr) << i;
    // Little-endian: bytes 68 04 00 00 give 0x468, 1128. The cast keeps the top byte out of int's
    // sign bit and makes the result unsigned.
    const auto size = entry[8] | entry[9] << 8 | entry[10] << 16 | static_cast<DWORD>(entry[11]) << 24;
    EXPECT_EQ(SizeofResource(nullptr, icon), size) << i;
    auto* image = static_cast<const char*>(LockResource(LoadResource(nullptr, icon)));
    // Only the 256-pixel image is stored as PNG; the four smaller ones must not start with its
    // signature.
    EXPECT_EQ(std::string(image, 4) == "\x89PNG", sizes[i] == 0) << i;
  }
}

// A new memory DC holds a 1 by 1 monochrome bitmap, and CreateCompatibleBitmap copies that format.
// Colour needs a bitmap made from a window or screen DC.
TEST(RealCalls, ABitmapCompatibleWithAFreshMemoryDcIsMonochrome) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, 8, 8);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 1);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
