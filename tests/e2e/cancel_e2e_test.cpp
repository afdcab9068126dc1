// Cancelling with Escape on a real splash window (Xvfb, keys from xdotool): during the
// installer download, while the manifest server never answers, and while the installer
// runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"

// Runs the installer program against a local release server, presses Escape on its splash window
// at a chosen stage and checks the exit code, log, message boxes and files left behind. The
// fixture starts a private X display and hands its name to the program through the environment.
// Each test sets the server's replies before Start, waits for a request or a file that proves the
// stage was reached, and then presses the key. Exit code 2 is expected at all three stages; the
// log tells whether a web request was cancelled.
extern char** environ;

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// An X server of its own, on the first free display number.
class VirtualDisplay {
 public:
  // Xvfb picks the display number itself and writes it to a pipe. If any step fails the name stays
  // empty, which SetUp checks, as a constructor has no return value.
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // pipe() leaves its descriptors open across exec, so the child can use the write end under
    // this same number.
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
      // The pid is not specified after a failed spawn; -1 keeps the destructor from signalling
      // some other process.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The parent's write end is closed by now, so the read below ends when Xvfb exits early
    // instead of blocking for good. The reply "99" and a newline becomes ":99".
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  // Waits for the process after the signal, so no zombie is left.
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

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

  VirtualDisplay display;
  TempFolder folder;
  // Built from folder, which must therefore stay declared above it.
  RunSetup setup{folder};
  std::unique_ptr<ReleaseServer> production;
};

TEST_F(Cancel, EscapeDuringTheInstallerDownloadStopsItAndEndsWithTwo) {
  const std::string big = folder.Path() + "/big-installer.exe";
  // 33554432 bytes at 524288 per second take 64 seconds, so a key pressed after about one second
  // falls well inside the transfer.
  ASSERT_EQ(Shell("head -c 33554432 /dev/zero > '" + big + "'"), 0);
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  Reply slow;
  slow.file = big;
  slow.bytesPerSecond = 512 * 1024;  // about a minute for the whole file
  production->Serve(InstallerPath, slow);

  auto run = Start();
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << run->Stderr();
  // The request has been seen, but its body may not have begun; the pause lets some of it arrive.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(PressEscape());
  const auto pressed = std::chrono::steady_clock::now();
  const auto code = run->Wait(60s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  EXPECT_EQ(*code, 2) << run->Stderr();

  Transfer transfer;
  // The server notices the dropped connection on its own time, possibly after the program has
  // ended, hence a separate wait.
  ASSERT_TRUE(production->WaitTransferEnd(InstallerPath, 30s, &transfer));
  EXPECT_FALSE(transfer.complete);
  EXPECT_LT(transfer.bytesSent, transfer.length);
  // The delay is printed for information; no check depends on it.
  std::cout << "the download stopped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(transfer.ended - pressed).count()
            << " ms after Escape, after " << transfer.bytesSent << " of " << transfer.length << " bytes\n";

  // Neither a completed download nor a launch of the application may appear after the
  // cancellation.
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "exiting - user pressed escape",
                                           "web request cancelled by user", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  // The partly downloaded installer must not be left in the temporary folder.
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

TEST_F(Cancel, EscapeWhileTheManifestServerNeverAnswersEndsWithTwo) {
  Reply hanging;
  hanging.hang = true;
  production->Serve(ManifestPath, hanging);

  auto run = Start();
  // Makes sure the request is pending when the key is pressed, since the reply never comes to end
  // it.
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
  // Cancelling the manifest request must also keep the program from going on to ask for the
  // installer.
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
  // The installer's record exists, so the download is over and there is no web request left for
  // Escape to cancel.
  ASSERT_TRUE(PressEscape());
  const auto code = run->Wait(180s);
  ASSERT_TRUE(code.has_value()) << run->Stderr();
  // Escape still decides the exit code, although the installation runs to its end.
  EXPECT_EQ(*code, 2);
  // Escape is logged, but no cancelled web request follows it; the launch of the application does.
  EXPECT_THAT(run->LogTexts(), ElementsAre("starting download thread", "sending http request for version info",
                                           "sending http request for installer", "installer download complete",
                                           "exiting - user pressed escape", "attempting to launch app", "finished"))
      << run->Stderr();
  EXPECT_THAT(run->Boxes(), IsEmpty());
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
  EXPECT_TRUE(FileExists(InstalledAppPath()));
  // The application may write its record after the program has ended, so the file is waited for
  // and not just looked up.
  EXPECT_TRUE(WaitForFile(setup.appRecord, 60s)) << "the installed application was not started";
}

}  // namespace
}  // namespace e2e
