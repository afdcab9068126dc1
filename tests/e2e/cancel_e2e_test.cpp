// Close requests, one table per moment (during the installer download, while the
// manifest server never answers, while the installer runs) whose rows are the request:
// Escape on a real splash window (Xvfb, keys from xdotool), or SIGTERM, SIGINT and SIGHUP
// from outside, on a display and off-screen. Then the display lost (the server killed,
// the program's connection killed by another client) and the window destroyed by
// another client.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/support/virtual_display.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// The output of a shell command line, without its last line feeds.
std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Cancel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the check of the display name: without Xvfb the name is empty as well, and that
    // should skip the test, not fail it.
    if (Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and xdotool are needed to press Escape on a real window";
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    // Has to be set before Start, which builds the program's environment from setup.
    setup.display = display.Name();
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening()) << "port " << ProductionPort() << " is taken";
    // Removes what an earlier run installed there, so a test does not start with it in place.
    Shell("rm -rf '" + ProgramFilesFolder() + "/Kivrel Peskor'");
  }

  std::unique_ptr<ProgramRun> Start() {
    return std::make_unique<ProgramRun>(std::vector<std::string>{ProgramPath()}, setup.Environment());
  }

  // Focuses the splash window (its class, so an error box of the same caption never
  // stands in for it) once it is mapped, and releases Escape on it.
  ::testing::AssertionResult PressEscape() {
    // --sync waits for the window to appear, and timeout bounds that wait at 60 seconds. The focus
    // is set first because the key goes to whichever window has it.
    const int rc = Shell("DISPLAY=" + display.Name() +
                         " timeout 60 xdotool search --sync --onlyvisible --class '^PeskorTandorSetup$' windowfocus --sync "
                         "key Escape");
    if (rc != 0) return ::testing::AssertionFailure() << "xdotool failed with " << rc;
    return ::testing::AssertionSuccess();
  }

  // The X id of the splash window once it is mapped; empty when it never is.
  std::string SplashWindow() {
    return ShellOutput("DISPLAY=" + display.Name() +
                       " timeout 60 xdotool search --sync --onlyvisible --class '^PeskorTandorSetup$' 2>/dev/null"
                       " | head -n 1");
  }

  // An installer download that takes about a minute: 32 MiB at 512 KiB/s.
  void ServeSlowInstaller() {
    const std::string big = folder.Path() + "/big-installer.exe";
    ASSERT_EQ(Shell("head -c 33554432 /dev/zero > '" + big + "'"), 0);
    production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
    Reply slow;
    slow.file = big;
    slow.bytesPerSecond = 512 * 1024;
    production->Serve(InstallerPath, slow);
  }

  // A close request during the installer download: the loop ends with 2, the download
  // stops, the partial file and the run's folder go, and Xlib never ends the process.
  // `exiting` is the line the close request gives.
  void ExpectClosedDuringTheDownload(ProgramRun& run, const std::string& exiting = "exiting - user closed window") {
    const auto code = run.Wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not end:\n" << run.Stderr();
    EXPECT_EQ(*code, 2) << run.Stderr();
    Transfer transfer;
    ASSERT_TRUE(production->WaitTransferEnd(InstallerPath, 30s, &transfer));
    EXPECT_FALSE(transfer.complete);
    EXPECT_THAT(run.LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                            "sending http request for installer", exiting,
                                            "web request cancelled by user", "finished"))
        << run.Stderr();
    EXPECT_THAT(run.Boxes(), IsEmpty());
    EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
    EXPECT_THAT(run.Stderr(), Not(HasSubstr("XIO")));
    EXPECT_THAT(run.Stderr(), Not(HasSubstr("X connection")));
  }

  // Waits up to `timeout` for a log line with this text.
  static bool WaitForLogLine(ProgramRun& run, const std::string& text, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      for (const std::string& line : run.LogTexts())
        if (line == text) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  kp_test::VirtualDisplay display{"1280x1024x24"};
  TempFolder folder;
  // Built from folder, which must therefore stay declared above it.
  RunSetup setup{folder};
  std::unique_ptr<ReleaseServer> production;
};

// A close request: Escape released on the splash (on the display), or a signal from
// outside, on the display or off-screen.
struct CloseRow {
  const char* name;
  int signal;  // 0: Escape on the splash
  bool onDisplay;
};

void PrintTo(const CloseRow& row, std::ostream* out) { *out << row.name; }

// The line the program logs for the request.
std::string ExitingLine(const CloseRow& row) {
  return row.signal == 0 ? "exiting - user pressed escape" : "exiting - user closed window";
}

const CloseRow Escape{"Escape", 0, true};
const CloseRow SigtermOffScreen{"SigtermOffScreen", SIGTERM, false};

std::string CloseRowName(const ::testing::TestParamInfo<CloseRow>& info) { return info.param.name; }

class CloseRequest : public Cancel, public ::testing::WithParamInterface<CloseRow> {
 protected:
  void SetUp() override {
    Cancel::SetUp();
    if (!GetParam().onDisplay) setup.display.clear();
  }

  // Sends the row's close request to `run`.
  ::testing::AssertionResult RequestClose(ProgramRun& run) {
    if (GetParam().signal == 0) return PressEscape();
    if (::kill(run.Pid(), GetParam().signal) != 0) return ::testing::AssertionFailure() << "kill failed";
    return ::testing::AssertionSuccess();
  }
};

class CloseDuringTheDownload : public CloseRequest {};

TEST_P(CloseDuringTheDownload, StopsItLeavesNothingAndEndsWithTwo) {
  const CloseRow& row = GetParam();
  ServeSlowInstaller();

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << run->Stderr();
  if (row.onDisplay) {
    ASSERT_FALSE(SplashWindow().empty()) << run->Stderr();
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(RequestClose(*run));
  const auto requested = std::chrono::steady_clock::now();
  ExpectClosedDuringTheDownload(*run, ExitingLine(row));

  Transfer transfer;
  ASSERT_TRUE(production->WaitTransferEnd(InstallerPath, 30s, &transfer));
  EXPECT_LT(transfer.bytesSent, transfer.length);
  std::cout << "the download stopped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(transfer.ended - requested).count()
            << " ms after the close request (" << row.name << "), after " << transfer.bytesSent << " of "
            << transfer.length << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(CloseRequests, CloseDuringTheDownload,
                         ::testing::Values(Escape, SigtermOffScreen, CloseRow{"SigintOffScreen", SIGINT, false},
                                           CloseRow{"SighupOffScreen", SIGHUP, false},
                                           CloseRow{"SigtermOnDisplay", SIGTERM, true},
                                           CloseRow{"SigintOnDisplay", SIGINT, true},
                                           CloseRow{"SighupOnDisplay", SIGHUP, true}),
                         CloseRowName);

// A run that waits on a silent server; off-screen it has no window to close but its signal.
class CloseWhileTheManifestServerNeverAnswers : public CloseRequest {};

TEST_P(CloseWhileTheManifestServerNeverAnswers, EndsWithTwo) {
  Reply hanging;
  hanging.hang = true;
  production->Serve(ManifestPath, hanging);

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << run->Stderr();
  ASSERT_TRUE(RequestClose(*run));
  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after " << GetParam().name << ":\n" << run->Stderr();
  EXPECT_EQ(*code, 2);
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           ExitingLine(GetParam()), "web request cancelled by user", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(CloseRequests, CloseWhileTheManifestServerNeverAnswers,
                         ::testing::Values(Escape, SigtermOffScreen), CloseRowName);

// The installer is waited for, the application still started, the exit code the loop's
// 2. For a signal, a second one while the run closes changes nothing.
class CloseWhileTheInstallerRuns : public CloseRequest {};

TEST_P(CloseWhileTheInstallerRuns, StillWaitsForItAndStartsTheApplication) {
  const CloseRow& row = GetParam();
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply file;
  file.file = FixturePath("kp_e2e_installer_slow");
  production->Serve(InstallerPath, file);

  auto run = Start();
  // The installer writes its record as it starts, then takes its time.
  ASSERT_TRUE(WaitForFile(setup.installerRecord, 120s)) << run->Stderr();
  ASSERT_TRUE(RequestClose(*run));
  if (row.signal != 0) {
    ASSERT_TRUE(WaitForLogLine(*run, ExitingLine(row), 60s)) << run->Stderr();
    ASSERT_TRUE(RequestClose(*run));
  }
  const auto code = run->Wait(180s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  EXPECT_EQ(*code, 2) << run->Stderr();
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "installer download complete",
                                           ExitingLine(row), "attempting to launch app", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_TRUE(FileExists(InstalledAppPath()));
  EXPECT_TRUE(WaitForFile(setup.appRecord, 60s)) << "the installed application was not started";
}

INSTANTIATE_TEST_SUITE_P(CloseRequests, CloseWhileTheInstallerRuns, ::testing::Values(Escape, SigtermOffScreen),
                         CloseRowName);

enum class Loss { ServerKilled, ConnectionKilled, WindowDestroyed };

struct LossRow {
  const char* name;
  Loss loss;
};

void PrintTo(const LossRow& row, std::ostream* out) { *out << row.name; }

class DisplayGoneDuringTheDownload : public Cancel, public ::testing::WithParamInterface<LossRow> {};

TEST_P(DisplayGoneDuringTheDownload, ActsAsACloseRequest) {
  ServeSlowInstaller();
  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << run->Stderr();
  const std::string window = SplashWindow();
  ASSERT_FALSE(window.empty()) << run->Stderr();
  std::this_thread::sleep_for(1s);
  switch (GetParam().loss) {
    case Loss::ServerKilled: display.Kill(SIGKILL); break;
    case Loss::ConnectionKilled:
      ASSERT_EQ(Shell("DISPLAY=" + display.Name() + " xdotool windowkill " + window), 0);
      break;
    case Loss::WindowDestroyed:
      ASSERT_EQ(Shell("DISPLAY=" + display.Name() + " '" KP_E2E_DESTROY_WINDOW "' " + window), 0);
      break;
  }
  ExpectClosedDuringTheDownload(*run);
}

INSTANTIATE_TEST_SUITE_P(Losses, DisplayGoneDuringTheDownload,
                         ::testing::Values(LossRow{"XServerKilled", Loss::ServerKilled},
                                           LossRow{"ConnectionKilledByAnotherClient", Loss::ConnectionKilled},
                                           LossRow{"WindowDestroyedByAnotherClient", Loss::WindowDestroyed}),
                         [](const ::testing::TestParamInfo<LossRow>& info) { return std::string(info.param.name); });

// The worker's error box holds a connection of its own: killed, the box is gone as if
// closed, and the run goes on to its outcome on the splash that is still there.
TEST_F(Cancel, AnErrorBoxWhoseConnectionIsKilledClosesAndTheRunEndsAsFailed) {
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));  // the installer: 404

  auto run = Start();
  const std::string splash = SplashWindow();
  ASSERT_FALSE(splash.empty()) << run->Stderr();
  std::string box;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (box.empty() && std::chrono::steady_clock::now() < end) {
    const std::string found = ShellOutput("DISPLAY=" + display.Name() +
                                          " xdotool search --onlyvisible --name '^Kivrel Peskor Installer$' 2>/dev/null"
                                          " | grep -vx '" + splash + "' | head -n 1");
    if (found.empty()) std::this_thread::sleep_for(100ms);
    box = found;
  }
  ASSERT_FALSE(box.empty()) << "no error box was shown:\n" << run->Stderr();
  ASSERT_EQ(Shell("DISPLAY=" + display.Name() + " xdotool windowkill " + box), 0);

  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program did not end:\n" << run->Stderr();
  EXPECT_EQ(*code, 3) << run->Stderr();
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer",
                                           "web request error - http result code 404", "finished"))
      << run->Stderr();
  const auto boxes = run->Boxes();
  ASSERT_EQ(boxes.size(), 1u) << run->Stderr();
  EXPECT_EQ(boxes[0].text, "Error downloading installation files (code: 404), please contact " + SupportPage());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_THAT(run->Stderr(), Not(HasSubstr("XIO")));
}

}  // namespace
}  // namespace e2e
