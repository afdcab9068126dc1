// The window object: routing of messages, double-buffered painting, creation, region
// and teardown, on the off-screen window.
#include <gtest/gtest.h>

#include <vector>

#include "tests/splash/splash_test_support.h"

namespace {

using platform::testing::Pixels;

struct Made {
  Window window;
  Made() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterSplashClass(instance);
    CreateSplashWindow(window, instance);
  }
  ~Made() { TearDownWindow(window); }
};

// Takes every message that is ready and dispatches it, as the message loop does.
void DispatchReady() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT) DispatchMessageW(&msg);
}

TEST(WindowObject, CreationFillsTheFieldsAndCentresThePopupOnTheScreen) {
  Made made;
  Window& w = made.window;
  ASSERT_NE(w.hwnd, nullptr);
  EXPECT_EQ(w.width, 360);
  EXPECT_EQ(w.height, 250);
  EXPECT_EQ(w.uiThreadId, GetCurrentThreadId());
  EXPECT_EQ(w.hInstance, GetModuleHandleW(nullptr));
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&w));
  RECT rect;
  ASSERT_TRUE(GetWindowRect(w.hwnd, &rect));
  // Without a display the layer's screen is 1920 by 1080.
  EXPECT_EQ(rect.left, 780);
  EXPECT_EQ(rect.top, 415);
  EXPECT_EQ(rect.right, 1140);
  EXPECT_EQ(rect.bottom, 665);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));  // created hidden
}

TEST(WindowObject, MessagesDuringCreationAndTeardownReachOnlyTheDefault) {
  std::vector<UINT> handled;
  Window window;
  auto record = [&handled](UINT message) {
    return [&handled, message](Window&, WinMessage) {
      handled.push_back(message);
      return true;  // would swallow the message, refusing WM_NCCREATE, if it were called
    };
  };
  for (UINT message : {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}) window.On(message, record(message));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterSplashClass(instance);
  CreateSplashWindow(window, instance);
  ASSERT_NE(window.hwnd, nullptr);  // WM_NCCREATE reached the default, which accepts it
  HWND hwnd = window.hwnd;
  TearDownWindow(window);
  EXPECT_TRUE(handled.empty());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window.hwnd, nullptr);
  EXPECT_TRUE(window.handlers.empty());
  EXPECT_FALSE(window.paint);
}

TEST(WindowObject, AHandlerThatReturnsTrueTakesTheMessageAndFalsePassesItToTheDefault) {
  Made made;
  Window& w = made.window;
  std::vector<WinMessage> seen;
  bool take = true;
  w.On(WM_CLOSE, [&](Window&, WinMessage m) {
    seen.push_back(m);
    return take;
  });
  EXPECT_EQ(w.HandleMessage(WM_CLOSE, 7, -9), 0);
  EXPECT_TRUE(IsWindow(w.hwnd));  // taken: the default would have destroyed the window
  take = false;
  SendMessageW(w.hwnd, WM_CLOSE, 8, 10);  // through the window procedure this time
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wParam, 7u);
  EXPECT_EQ(seen[0].lParam, -9);
  EXPECT_EQ(seen[1].wParam, 8u);
  EXPECT_EQ(seen[1].lParam, 10);
  EXPECT_FALSE(IsWindow(w.hwnd));  // passed on: DefWindowProcW destroyed it
  w.hwnd = nullptr;
}

TEST(WindowObject, ASecondRegistrationReplacesTheFirst) {
  Made made;
  Window& w = made.window;
  int first = 0, second = 0, firstPaint = 0, secondPaint = 0;
  w.On(WM_KEYUP, [&](Window&, WinMessage) { return ++first, true; });
  w.On(WM_KEYUP, [&](Window&, WinMessage) { return ++second, true; });
  w.OnPaint([&](Window&, Gdiplus::Graphics&) { ++firstPaint; });
  w.OnPaint([&](Window&, Gdiplus::Graphics&) { ++secondPaint; });
  w.HandleMessage(WM_KEYUP, VK_ESCAPE, 0);
  w.HandleMessage(WM_PAINT, 0, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(firstPaint, 0);
  EXPECT_EQ(secondPaint, 1);
  EXPECT_EQ(w.handlers.size(), 1u);
}

TEST(WindowObject, PaintGoesToThePaintHandlerUnlessAHandlerTakesItFirst) {
  Made made;
  Window& w = made.window;
  ShowWindow(w.hwnd, SW_SHOWNORMAL);

  // No paint handler: the default validates the window and draws nothing.
  ASSERT_TRUE(GetUpdateRect(w.hwnd, nullptr, FALSE));
  DispatchReady();
  EXPECT_FALSE(GetUpdateRect(w.hwnd, nullptr, FALSE));

  int painted = 0;
  w.OnPaint([&](Window& self, Gdiplus::Graphics& g) {
    ++painted;
    EXPECT_EQ(&self, &w);
    Gdiplus::SolidBrush red(Gdiplus::Color(0xFFFF0000));
    g.FillRectangle(&red, 0, 0, self.width, self.height);
  });
  // Only a 2 by 2 corner is invalid; the paint still covers the whole window.
  RECT corner{10, 10, 12, 12};
  InvalidateRect(w.hwnd, &corner, FALSE);
  DispatchReady();
  EXPECT_EQ(painted, 1);
  EXPECT_FALSE(GetUpdateRect(w.hwnd, nullptr, FALSE));
  Pixels pixels;
  ASSERT_TRUE(platform::testing::ReadWindowPixels(w.hwnd, pixels));
  ASSERT_EQ(pixels.width, 360);
  ASSERT_EQ(pixels.height, 250);
  size_t red = 0;
  for (uint32_t p : pixels.argb) red += p == 0xFFFF0000u;
  EXPECT_EQ(red, pixels.argb.size());

  // A WM_PAINT handler that returns true is asked before the paint handler.
  bool takePaint = true;
  w.On(WM_PAINT, [&](Window&, WinMessage) { return takePaint; });
  EXPECT_EQ(w.HandleMessage(WM_PAINT, 0, 0), 0);
  EXPECT_EQ(painted, 1);
  takePaint = false;
  w.HandleMessage(WM_PAINT, 0, 0);
  EXPECT_EQ(painted, 2);
}

TEST(WindowObject, TheRoundedRegionCutsOnlyTheCornerPixels) {
  HRGN region = CreateRoundRectRgn(0, 0, 360, 250, 4, 4);
  ASSERT_NE(region, nullptr);
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {0, 0, false},     {358, 0, false},   {0, 248, false}, {358, 248, false},  // the four corners
      {1, 0, true},      {0, 1, true},      {357, 0, true},  {358, 1, true},    {1, 248, true}, {357, 248, true},
      {180, 125, true},  {0, 125, true},    {358, 125, true},                     // edges and middle
      {359, 125, false}, {180, 249, false}, {-1, 10, false},  // the last column and row stay outside
  };
  for (const Case& c : cases) EXPECT_EQ(PtInRegion(region, c.x, c.y) != 0, c.inside) << c.x << "," << c.y;
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 359);
  EXPECT_EQ(box.bottom, 249);
  EXPECT_TRUE(DeleteObject(region));
  EXPECT_FALSE(DeleteObject(region));  // gone: a second delete fails
}

TEST(WindowObject, ShapingGivesTheRegionToTheWindowAndShowsIt) {
  Made made;
  Window& w = made.window;
  ShapeAndShowWindow(w);
  ASSERT_NE(w.region, nullptr);
  EXPECT_TRUE(IsWindowVisible(w.hwnd));
  HRGN region = w.region;
  EXPECT_TRUE(PtInRegion(region, 1, 1));  // still alive: it belongs to the window now
  TearDownWindow(w);
  // The window freed it with itself.
  EXPECT_FALSE(PtInRegion(region, 1, 1));
  EXPECT_FALSE(DeleteObject(region));
}

TEST(WindowObject, ARegionThatNoWindowTookIsDeletedAtTeardown) {
  Window w;  // never created: no window to take the region
  ShapeAndShowWindow(w);
  ASSERT_NE(w.region, nullptr);
  HRGN region = w.region;
  TearDownWindow(w);
  EXPECT_FALSE(DeleteObject(region));
  EXPECT_EQ(w.region, nullptr);
}

}  // namespace
