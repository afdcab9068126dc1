// The splash on a real X server: an Xvfb started by each test, the window's message
// loop on a thread of the test program, keys sent with xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>

#include "tests/splash/splash_test_support.h"
#include "tests/splash/x11_probe.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace splash_test;

// Waits up to `seconds` for `ready`, checking every 20 ms; only catches hangs.
bool WaitFor(const std::function<bool()>& ready, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

class XServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<kp_test::VirtualDisplay>("1920x1080x24");
    ASSERT_FALSE(server->Name().empty()) << "Xvfb did not start";
    display = server->Name();
    setenv("DISPLAY", display.c_str(), 1);
    x = std::make_unique<x11_probe::Probe>(display);
    ASSERT_TRUE(x->Connected());
  }
  void TearDown() override {
    if (ui.joinable()) {  // a failed check left the splash running: end it before its server
      PostThreadMessageW(uiThreadId, WM_QUIT, 0, 0);
      ui.join();
    }
    x.reset();
    server.reset();
  }

  // The splash as the entry point runs it, on its own UI thread; the timer handler is
  // wrapped to count ticks.
  void StartSplash(int32_t phase, std::function<void()> beforeLoop = nullptr) {
    ui = std::thread([this, phase, beforeLoop] {
      Splash s;
      s.LoadPictures();
      s.phase = phase;
      s.SetUp(false);
      MessageHandler tick = s.window.handlers.at(WM_TIMER);
      s.window.On(WM_TIMER, [this, tick](Window& w, WinMessage m) {
        ++ticks;
        return tick(w, m);
      });
      ShapeAndShowWindow(s.window);
      StartSplashTimer(s.window);
      hwnd = s.window.hwnd;
      uiThreadId = GetCurrentThreadId();
      xid = platform::testing::X11WindowOf(s.window.hwnd);
      ready = true;
      if (beforeLoop) beforeLoop();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) != 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      exitCode = static_cast<int>(msg.wParam);
      done = true;
    });
    ASSERT_TRUE(WaitFor([this] { return ready.load(); }));
    ASSERT_NE(xid, 0u) << "the window is not on the X server";
  }
  void StopSplash(bool expectExit) {
    if (!ui.joinable()) return;
    if (!expectExit) {
      ADD_FAILURE() << "the splash did not end; ending it";
      PostThreadMessageW(uiThreadId, WM_QUIT, 0, 0);
    }
    ui.join();
  }

  void Key(unsigned long window, const char* key) {
    std::string command = "xdotool key --window " + std::to_string(window) + " " + key;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::unique_ptr<kp_test::VirtualDisplay> server;
  std::string display;
  std::unique_ptr<x11_probe::Probe> x;
  std::thread ui;
  std::atomic<bool> ready{false}, done{false};
  std::atomic<int> ticks{0};
  HWND hwnd = nullptr;
  std::atomic<DWORD> uiThreadId{0};
  unsigned long xid = 0;
  int exitCode = -1;
};

TEST_F(XServer, TheSplashAppearsCentredRoundedAndAsRenderedAndEscapeEndsItWithTwo) {
  LogCapture log;
  StartSplash(0);
  x11_probe::Geometry g;
  ASSERT_TRUE(x->GetGeometry(xid, g));
  EXPECT_EQ(g.x, 780);
  EXPECT_EQ(g.y, 415);
  EXPECT_EQ(g.width, 360);
  EXPECT_EQ(g.height, 250);
  EXPECT_TRUE(g.viewable);
  EXPECT_EQ(x->Focus(), xid);  // the borderless window took the keyboard focus

  // The shape: the corner pixels are cut, and the last column and row stay outside, as
  // the round region leaves them; the rest of the window is there.
  std::vector<x11_probe::Rectangle> shape = x->Shape(xid);
  auto inShape = [&](int px, int py) {
    for (const auto& r : shape)
      if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return true;
    return false;
  };
  for (auto [px, py] : {std::pair{0, 0}, {358, 0}, {0, 248}, {358, 248}, {359, 125}, {180, 249}})
    EXPECT_FALSE(inShape(px, py)) << px << "," << py;
  for (auto [px, py] : {std::pair{1, 0}, {0, 1}, {357, 248}, {358, 247}, {180, 125}})
    EXPECT_TRUE(inShape(px, py)) << px << "," << py;

  // Wait for the first paint, then compare the screen with an in-memory render.
  ASSERT_TRUE(WaitFor([&] { return x->Pixel(xid, 0, 100) == 0xFFE5E4E7u && x->Pixel(xid, 100, 140) == kTrack; }));
  Splash expected;
  expected.LoadPictures();
  ComputeSplashLayout(expected.logoImage, expected.downloadAnim, expected.logoPos, expected.animPos);
  expected.window.width = 360;
  expected.window.height = 250;
  platform::testing::Pixels render = RenderSplash(expected);
  std::vector<uint32_t> shot;
  ASSERT_TRUE(x->Capture(xid, 360, 250, shot));
  int differing = 0;
  for (int py = 0; py < 250; ++py)
    for (int px = 0; px < 360; ++px)
      if (inShape(px, py) && shot[static_cast<size_t>(py * 360 + px)] != render.At(px, py)) ++differing;
  EXPECT_EQ(differing, 0);
  x->SavePng(xid, 360, 250, "splash_x11_screenshot.png");
  // On the screen the cut corner shows the (black) root window, not the splash's white.
  EXPECT_EQ(x->Pixel(x->Root(), 780, 415), 0xFF000000u);
  EXPECT_EQ(x->Pixel(x->Root(), 781, 416), 0xFFFFFFFFu);

  Key(xid, "Escape");
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), InfoLine(L"exiting - user pressed escape")), lines.end());
}

TEST_F(XServer, AMessageBoxFromAnotherThreadBlocksOnlyThatThreadAndReturnCloses) {
  StartSplash(1);  // the install view advances on every tick
  std::promise<int> result;
  std::future<int> closed = result.get_future();
  std::thread worker([&result] {
    result.set_value(MessageBoxW(nullptr, L"The installer could not be verified. Go to the support page for help.",
                                 L"Box Caption Test", MB_OK | MB_ICONERROR));
  });
  unsigned long box = 0;
  ASSERT_TRUE(WaitFor([&] { return (box = x->FindByName("Box Caption Test")) != 0; }));
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  int before = ticks;
  EXPECT_TRUE(WaitFor([&] { return ticks >= before + 3; })) << "the splash stopped ticking behind the box";
  x11_probe::Geometry g;
  ASSERT_TRUE(x->GetGeometry(box, g));
  WaitFor([&] { return x->Pixel(box, 4, 4) == 0xFFFFFFFFu; }, 5);
  x->SavePng(box, g.width, g.height, "splash_x11_message_box.png");

  Key(box, "Return");
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(closed.get(), IDOK);
  worker.join();
  EXPECT_EQ(x->FindByName("Box Caption Test"), 0u);

  Key(xid, "Escape");
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
}

TEST_F(XServer, AMessageBoxOnTheUiThreadKeepsItsWindowGoing) {
  std::atomic<int> result{-1};
  StartSplash(1, [&result] { result = MessageBoxW(nullptr, L"Shown from the UI thread.", L"UI Box Test", MB_OK); });
  unsigned long box = 0;
  ASSERT_TRUE(WaitFor([&] { return (box = x->FindByName("UI Box Test")) != 0; }));
  int before = ticks;
  EXPECT_TRUE(WaitFor([&] { return ticks >= before + 3; })) << "the splash stopped ticking behind the box";
  EXPECT_EQ(result, -1);
  Key(box, "Escape");
  EXPECT_TRUE(WaitFor([&] { return result == IDOK; }));
  // The loop runs on after the box; the splash still takes its keys.
  Key(xid, "Escape");
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
}

TEST_F(XServer, EscapeHeldDownDoesNothingUntilItIsReleased) {
  StartSplash(0);
  ASSERT_EQ(x->Focus(), xid);
  // Through the keyboard (XTEST), so the server's auto-repeat applies while it is held.
  ASSERT_EQ(std::system("xdotool keydown Escape"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_FALSE(done.load());
  ASSERT_EQ(std::system("xdotool keyup Escape"), 0);
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
}

TEST_F(XServer, TheWindowManagersCloseArrivesAsWmClose) {
  LogCapture log;
  StartSplash(0);
  x->SendDeleteWindow(xid);
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), InfoLine(L"exiting - user closed window")), lines.end());
}

// Every connection of the process is lost at once: the box on the worker ends as if
// closed, the splash goes on off-screen and takes the loss as a close request, and the
// process is not ended by Xlib.
TEST_F(XServer, TheServerGoneWhileAWorkerShowsABoxEndsTheBoxAndClosesTheSplash) {
  LogCapture log;
  StartSplash(1);
  std::promise<int> result;
  std::future<int> closed = result.get_future();
  std::thread worker([&result] { result.set_value(MessageBoxW(nullptr, L"Lost with its server.", L"Lost Box Test", MB_OK)); });
  ASSERT_TRUE(WaitFor([&] { return x->FindByName("Lost Box Test") != 0; }));
  x.reset();  // the probe's own connection would end the test program with the server
  server->Kill(SIGKILL);

  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(closed.get(), IDOK);
  worker.join();
  bool ended = WaitFor([this] { return done.load(); });
  StopSplash(ended);
  EXPECT_EQ(exitCode, 2);
  auto lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), InfoLine(L"exiting - user closed window")), 1);
}

}  // namespace
