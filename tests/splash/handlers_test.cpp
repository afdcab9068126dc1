// The splash handlers on a real off-screen splash window with the embedded pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/splash/splash_test_support.h"

namespace {

using namespace splash_test;

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    s.LoadPictures();
    s.SetUp(false);
    ASSERT_NE(s.window.hwnd, nullptr);
    ValidateRect(s.window.hwnd, nullptr);
    log.Clear();
  }
  void TearDown() override {
    ValidateRect(s.window.hwnd, nullptr);  // a pending paint would come back on every peek
    MSG msg;  // leave no quit behind for the next test on this thread
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // Only a shown window keeps an update region, through which the tests see a redraw.
  void Show() {
    ShapeAndShowWindow(s.window);
    ValidateRect(s.window.hwnd, nullptr);
  }
  bool Tick(WPARAM id = SplashTimerId) { return s.window.HandleMessage(WM_TIMER, id, 0) == 0; }
  bool Redrawn() {
    bool pending = GetUpdateRect(s.window.hwnd, nullptr, FALSE) != 0;
    ValidateRect(s.window.hwnd, nullptr);
    return pending;
  }
  // The message loop's next message, which must be there already.
  MSG Next() {
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    return msg;
  }

  LogCapture log;
  Splash s;
};

int FilledColumns(int n) { return static_cast<int>(std::lround(240.0 * n / 99)); }

TEST_F(Handlers, ATimerWithAnotherIdIsNotHandled) {
  Show();
  s.progressPercent = 42.0;
  EXPECT_EQ(s.window.handlers.at(WM_TIMER)(s.window, WinMessage{0x1338, 0}), false);
  EXPECT_EQ(s.downloadAnim.currentFrame, 0u);
  EXPECT_TRUE(s.speedText.empty());
  EXPECT_FALSE(Redrawn());
}

TEST_F(Handlers, AtZeroPercentTicksChangeNothing) {
  Show();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(s.window.handlers.at(WM_TIMER)(s.window, WinMessage{SplashTimerId, 0}));
    EXPECT_FALSE(Redrawn());
  }
  EXPECT_TRUE(s.speedText.empty());
  EXPECT_EQ(s.downloadAnim.currentFrame, 0u);
  EXPECT_EQ(BarColumns(RenderImage(s.downloadAnim.image), 0, 0), ExpectedColumns(0, -1));
}

TEST_F(Handlers, TheDownloadBarFollowsTheWholeNumberPercentage) {
  Show();
  struct Case {
    double percent;
    uint32_t frame;
  } cases[] = {{1.0, 1}, {42.9, 42}, {50.0, 50}, {99.99, 99}, {100.0, 0}, {100.0, 0}, {7.5, 7}};
  for (const Case& c : cases) {
    s.progressPercent = c.percent;
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Redrawn()) << c.percent;  // at 100 % every tick redraws: 100 never equals frame 0
    EXPECT_EQ(s.downloadAnim.currentFrame, c.frame) << c.percent;
    EXPECT_EQ(BarColumns(RenderImage(s.downloadAnim.image), 0, 0),
              ExpectedColumns(0, FilledColumns(static_cast<int>(c.frame)) - 1))
        << c.percent;
  }
  // Values the worker never writes select frame 0 instead of converting out of range.
  for (double wild : {-5.0, std::nan(""), 1e12}) {
    s.progressPercent = 33.0;
    Tick();
    s.progressPercent = wild;
    EXPECT_TRUE(Tick());
    EXPECT_EQ(s.downloadAnim.currentFrame, wild > 0 ? 4294967295u % 100 : 0u) << wild;
  }
  s.progressPercent = 7.0;
  Tick();
  Redrawn();
  // An unchanged whole-number percentage does nothing.
  s.progressPercent = 7.9;
  EXPECT_TRUE(Tick());
  EXPECT_FALSE(Redrawn());
}

TEST_F(Handlers, TheSpeedTextIsRenewedWhenThePercentageMoves) {
  struct Case {
    double speed;
    const wchar_t* text;
  } cases[] = {{0, L"0.00KB/s"},        {512.3, L"512.30KB/s"}, {1023.999, L"1024.00KB/s"},
               {1024.0, L"1024.00KB/s"}, {1024.5, L"1.00MB/s"},  {1536.0, L"1.50MB/s"}};
  int percent = 1;
  for (const Case& c : cases) {
    s.speedKiBps = c.speed;
    s.progressPercent = percent++;
    Tick();
    EXPECT_EQ(s.speedText, c.text) << c.speed;
  }
  // Between two percentages the text stays, whatever the speed does.
  s.speedKiBps = 1.0;
  Tick();
  EXPECT_EQ(s.speedText, L"1.50MB/s");
}

TEST_F(Handlers, TheInstallViewAdvancesOneFramePerTickAndWraps) {
  Show();
  s.phase = 1;
  s.progressPercent = 100.0;  // the download view's value plays no part any more
  for (uint32_t expected = 1; expected <= 99; ++expected) {
    ASSERT_TRUE(Tick());
    ASSERT_TRUE(Redrawn());
    ASSERT_EQ(s.installAnim.currentFrame, expected);
  }
  EXPECT_TRUE(Tick());
  EXPECT_TRUE(Redrawn());
  EXPECT_EQ(s.installAnim.currentFrame, 0u);
  EXPECT_EQ(s.downloadAnim.currentFrame, 0u);
  EXPECT_TRUE(Tick());
  EXPECT_EQ(s.installAnim.currentFrame, 1u);
  EXPECT_EQ(BarColumns(RenderImage(s.installAnim.image), 0, 0), ExpectedColumns(0, 2));
}

TEST_F(Handlers, APhaseTheWorkerNeverWritesChangesNothing) {
  Show();
  s.phase = 2;
  s.progressPercent = 30.0;
  EXPECT_TRUE(Tick());
  EXPECT_FALSE(Redrawn());
  EXPECT_EQ(s.downloadAnim.currentFrame, 0u);
  EXPECT_EQ(s.installAnim.currentFrame, 0u);
  EXPECT_TRUE(s.speedText.empty());
}

TEST_F(Handlers, MissingAnimationsStillRenewTheTextAndRedraw) {
  Show();
  AnimatedImage none;
  Window& w = s.window;
  std::wstring text;
  for (double percent : {0.0, 5.0, 5.0}) {
    s.progressPercent = percent;
    EXPECT_TRUE(OnTimerTick(w, WinMessage{SplashTimerId, 0}, s.progressPercent, s.phase, none, s.speedKiBps, text, none));
    // The bar's frame never moves, so every tick away from 0 % redraws.
    EXPECT_EQ(Redrawn(), percent != 0.0);
  }
  EXPECT_EQ(text, L"0.00KB/s");
  EXPECT_EQ(none.currentFrame, 0u);
  s.phase = 1;
  EXPECT_TRUE(OnTimerTick(w, WinMessage{SplashTimerId, 0}, s.progressPercent, s.phase, none, s.speedKiBps, text, none));
  EXPECT_TRUE(Redrawn());
  EXPECT_EQ(none.currentFrame, 0u);
}

TEST_F(Handlers, EscapeReleaseEndsTheLoopWithTwoAndOtherKeysAreLeftToTheDefault) {
  for (WPARAM key : {WPARAM('A'), WPARAM(VK_RETURN), WPARAM(VK_ESCAPE) | (WPARAM(1) << 32)}) {
    EXPECT_FALSE(OnKeyUp(s.window, WinMessage{key, 0})) << key;
  }
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(log.Lines().empty());
  // A press of Escape is not handled at all: WM_KEYDOWN has no handler.
  EXPECT_EQ(s.window.handlers.count(WM_KEYDOWN), 0u);

  EXPECT_EQ(s.window.HandleMessage(WM_KEYUP, VK_ESCAPE, 0), 0);
  msg = Next();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{InfoLine(L"exiting - user pressed escape")});
}

TEST_F(Handlers, CloseEndsTheLoopWithTwoAndKeepsTheWindow) {
  EXPECT_EQ(SendMessageW(s.window.hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(s.window.hwnd));
  MSG msg = Next();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{InfoLine(L"exiting - user closed window")});
}

TEST_F(Handlers, TheWorkersOutcomeEndsTheLoopWithItsCode) {
  for (WPARAM outcome : {WPARAM(0), WPARAM(1), WPARAM(2), WPARAM(3), WPARAM(4), (WPARAM(1) << 32) | 1}) {
    bool handled = outcome >= 1 && outcome <= 3;
    EXPECT_EQ(OnCommand(s.window, WinMessage{outcome, 0}), handled) << outcome;
    MSG msg{};
    bool posted = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(posted, handled) << outcome;
    if (posted) {
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
      EXPECT_EQ(msg.wParam, outcome);
    }
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Handlers, TheWorkersPostFromItsThreadEndsTheMessageLoop) {
  ShapeAndShowWindow(s.window);
  StartSplashTimer(s.window);
  HWND hwnd = s.window.hwnd;
  std::thread worker([hwnd] {
    Sleep(150);
    PostMessageW(hwnd, WM_COMMAND, 3, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) != 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  worker.join();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
