// Cancelling with Escape on a real splash window (Xvfb, keys from xdotool): during the
// installer download, while the manifest server never answers, and while the installer
// runs. Close requests that come from outside: SIGTERM, SIGINT and SIGHUP, on a display
// and off-screen; the display lost (the server killed, the program's connection killed
// by another client) and the window destroyed by another client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"

extern char** environ;

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// An X server of its own, on the first free display number.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() { Kill(SIGTERM); }
  // Ends the server with `signal` and waits for it.
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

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
    if (Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and xdotool are needed to press Escape on a real window";
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    setup.display = display.Name();
    production = std::make_unique<ReleaseServer>(ProductionPort());
    ASSERT_TRUE(production->Listening()) << "port " << ProductionPort() << " is taken";
    Shell("rm -rf '" + ProgramFilesFolder() + "/Kivrel Peskor'");
  }

  std::unique_ptr<ProgramRun> Start() {
    return std::make_unique<ProgramRun>(std::vector<std::string>{ProgramPath()}, setup.Environment());
  }

  // Focuses the splash window (its class, so an error box of the same caption never
  // stands in for it) once it is mapped, and releases Escape on it.
  ::testing::AssertionResult PressEscape() {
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
  void ExpectClosedDuringTheDownload(ProgramRun& run) {
    const auto code = run.Wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not end:\n" << run.Stderr();
    EXPECT_EQ(*code, 2) << run.Stderr();
    Transfer transfer;
    ASSERT_TRUE(production->WaitTransferEnd(InstallerPath, 30s, &transfer));
    EXPECT_FALSE(transfer.complete);
    EXPECT_THAT(run.LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                            "sending http request for installer", "exiting - user closed window",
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

  VirtualDisplay display;
  TempFolder folder;
  RunSetup setup{folder};
  std::unique_ptr<ReleaseServer> production;
};

TEST_F(Cancel, EscapeDuringTheInstallerDownloadStopsItAndEndsWithTwo) {
  const std::string big = folder.Path() + "/big-installer.exe";
  ASSERT_EQ(Shell("head -c 33554432 /dev/zero > '" + big + "'"), 0);
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply slow;
  slow.file = big;
  slow.bytesPerSecond = 512 * 1024;  // about a minute for the whole file
  production->Serve(InstallerPath, slow);

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << run->Stderr();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(PressEscape());
  const auto pressed = std::chrono::steady_clock::now();
  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  EXPECT_EQ(*code, 2) << run->Stderr();

  Transfer transfer;
  ASSERT_TRUE(production->WaitTransferEnd(InstallerPath, 30s, &transfer));
  EXPECT_FALSE(transfer.complete);
  EXPECT_LT(transfer.bytesSent, transfer.length);
  std::cout << "the download stopped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(transfer.ended - pressed).count()
            << " ms after Escape, after " << transfer.bytesSent << " of " << transfer.length << " bytes\n";

  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "exiting - user pressed escape",
                                           "web request cancelled by user", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

TEST_F(Cancel, EscapeWhileTheManifestServerNeverAnswersEndsWithTwo) {
  Reply hanging;
  hanging.hang = true;
  production->Serve(ManifestPath, hanging);

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << run->Stderr();
  ASSERT_TRUE(PressEscape());
  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after Escape:\n" << run->Stderr();
  EXPECT_EQ(*code, 2);
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "exiting - user pressed escape", "web request cancelled by user",
                                           "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

TEST_F(Cancel, EscapeWhileTheInstallerRunsStillWaitsForItAndStartsTheApplication) {
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply file;
  file.file = FixturePath("kp_e2e_installer_slow");
  production->Serve(InstallerPath, file);

  auto run = Start();
  // The installer writes its record as it starts, then takes its time.
  ASSERT_TRUE(WaitForFile(setup.installerRecord, 120s)) << run->Stderr();
  ASSERT_TRUE(PressEscape());
  const auto code = run->Wait(180s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  EXPECT_EQ(*code, 2);
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "installer download complete",
                                           "exiting - user pressed escape", "attempting to launch app", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_TRUE(FileExists(InstalledAppPath()));
  EXPECT_TRUE(WaitForFile(setup.appRecord, 60s)) << "the installed application was not started";
}

struct SignalRow {
  const char* name;
  int signal;
  bool onDisplay;
};

void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

class SignalDuringTheDownload : public Cancel, public ::testing::WithParamInterface<SignalRow> {};

TEST_P(SignalDuringTheDownload, ClosesTheWindowStopsTheDownloadAndLeavesNothing) {
  const SignalRow& row = GetParam();
  if (!row.onDisplay) setup.display.clear();
  ServeSlowInstaller();

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << run->Stderr();
  if (row.onDisplay) {
    ASSERT_FALSE(SplashWindow().empty()) << run->Stderr();
  }
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(::kill(run->Pid(), row.signal), 0);
  ExpectClosedDuringTheDownload(*run);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheDownload,
                         ::testing::Values(SignalRow{"SigtermOffScreen", SIGTERM, false},
                                           SignalRow{"SigintOffScreen", SIGINT, false},
                                           SignalRow{"SighupOffScreen", SIGHUP, false},
                                           SignalRow{"SigtermOnDisplay", SIGTERM, true},
                                           SignalRow{"SigintOnDisplay", SIGINT, true},
                                           SignalRow{"SighupOnDisplay", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<SignalRow>& info) { return std::string(info.param.name); });

// Off-screen, a run that waits on a silent server has no window to close but its signal.
TEST_F(Cancel, SigtermOffScreenWhileTheManifestServerNeverAnswersEndsWithTwo) {
  setup.display.clear();
  Reply hanging;
  hanging.hang = true;
  production->Serve(ManifestPath, hanging);

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << run->Stderr();
  ASSERT_EQ(::kill(run->Pid(), SIGTERM), 0);
  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after SIGTERM:\n" << run->Stderr();
  EXPECT_EQ(*code, 2);
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "exiting - user closed window", "web request cancelled by user",
                                           "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

// As Escape: the installer is waited for, the application still started, the exit code
// the loop's 2. A second signal while the run closes changes nothing.
TEST_F(Cancel, SigtermWhileTheInstallerRunsStillWaitsForItAndStartsTheApplication) {
  setup.display.clear();
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply file;
  file.file = FixturePath("kp_e2e_installer_slow");
  production->Serve(InstallerPath, file);

  auto run = Start();
  ASSERT_TRUE(WaitForFile(setup.installerRecord, 120s)) << run->Stderr();
  ASSERT_EQ(::kill(run->Pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitForLogLine(*run, "exiting - user closed window", 60s)) << run->Stderr();
  ASSERT_EQ(::kill(run->Pid(), SIGTERM), 0);
  const auto code = run->Wait(180s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  EXPECT_EQ(*code, 2) << run->Stderr();
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "installer download complete",
                                           "exiting - user closed window", "attempting to launch app", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_TRUE(FileExists(InstalledAppPath()));
  EXPECT_TRUE(WaitForFile(setup.appRecord, 60s)) << "the installed application was not started";
}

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
