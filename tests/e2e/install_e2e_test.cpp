// The program as a user runs it: a release server on the loopback address with the
// manifest and signed installers, the installer run under wine, the installed
// application started, and the run's log, boxes, temporary files and exit code. The
// whole road and the option, failure and TLS tables are the ones the wine road runs too
// (tests/e2e/road_rows.h); the rest is the Linux program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/log_matchers.h"
#include "tests/e2e/road_rows.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class InstallRun : public ::testing::Test, public Road {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    production = std::make_unique<ReleaseServer>(ProductionPort());
    staging = std::make_unique<ReleaseServer>(StagingPort());
    ASSERT_TRUE(production->Listening()) << "port " << ProductionPort() << " is taken";
    ASSERT_TRUE(staging->Listening()) << "port " << StagingPort() << " is taken";
    // Each run starts without an installed application.
    Shell("rm -rf '" + ProgramFilesFolder() + "/Kivrel Peskor'");
  }

  // Both servers offer the manifest and the installer fixture `installer`.
  void ServeRelease(const std::string& installer) { e2e::ServeRelease(production.get(), *staging, installer); }

  std::unique_ptr<ProgramRun> Start(std::vector<std::string> args, const std::string& program = ProgramPath()) {
    args.insert(args.begin(), program);
    return std::make_unique<ProgramRun>(args, setup.Environment());
  }

  // Runs the program to its end; its exit code (-1 when it hung and was killed).
  int Run(std::unique_ptr<ProgramRun>& run, std::vector<std::string> args = {},
          const std::string& program = ProgramPath()) {
    run = Start(std::move(args), program);
    if (!run->Started()) return -1;
    const auto code = run->Wait(RunTimeout);
    return code ? *code : -1;
  }

  // The shared rows' side (tests/e2e/road_rows.h): the Linux program run directly, its
  // temporary folder the run's own TMPDIR.
  ReleaseServer* Production() override { return production.get(); }
  ReleaseServer& Staging() override { return *staging; }
  void StopProduction() override { production.reset(); }
  RoadRun RunProgram(const std::vector<std::string>& args, const std::string& fileName) override {
    std::string program = ProgramPath();
    if (!fileName.empty()) {
      program = folder.Sub("named") + "/" + fileName;
      EXPECT_TRUE(CopyFile(ProgramPath(), program));
    }
    std::unique_ptr<ProgramRun> run;
    const int code = Run(run, args, program);
    return RoadRun{code, run->Log(), run->Boxes(), run->Stderr()};
  }
  RoadRun RunTlsProgram(bool testCaTrusted) override {
    std::unique_ptr<ProgramRun> run = std::make_unique<ProgramRun>(
        testCaTrusted ? WithTestCaTrusted(KP_E2E_TLS_PROGRAM) : std::vector<std::string>{KP_E2E_TLS_PROGRAM},
        setup.Environment());
    const auto code = run->Started() ? run->Wait(RunTimeout) : std::nullopt;
    return RoadRun{code ? *code : -1, run->Log(), run->Boxes(), run->Stderr()};
  }
  int TlsPort() override { return KP_E2E_TLS_PORT; }
  const TempFolder& Folder() override { return folder; }
  std::string InstallerRecord() override { return setup.installerRecord; }
  std::string AppRecord() override { return setup.appRecord; }
  std::vector<std::string> LeftInTemp() override { return InstallerFiles(setup.tmpDir); }
  // The folder the Linux layer makes for the run inside TMPDIR, seen from wine.
  std::string InstallerFolderPattern() override {
    std::string windows = "Z:";
    for (char c : setup.tmpDir) windows += c == '/' ? std::string("\\\\") : std::string(1, c);
    return windows + "\\\\kivrel-peskor-[0-9a-f]{16}";
  }
  std::string ProgramFilesPath() override { return ProgramFilesFolder(); }

  TempFolder folder;
  RunSetup setup{folder};
  std::unique_ptr<ReleaseServer> production;
  std::unique_ptr<ReleaseServer> staging;
};

TEST_F(InstallRun, InstallsSilentlyRemovesTheDownloadAndStartsTheApplication) { ExpectWholeRoad(*this); }

class Options : public InstallRun, public ::testing::WithParamInterface<OptionRow> {};

TEST_P(Options, ChooseTheReleaseHostAndTheInstallerArguments) { ExpectOptionRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, ::testing::ValuesIn(RowsFor(Build::Linux, OptionRows())),
                         RowName<OptionRow>);

class FailedRun : public InstallRun, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailedRun, ReportsItLeavesNoFileAndEndsWithItsCode) { ExpectFailureRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(FailureTable, FailedRun, ::testing::ValuesIn(RowsFor(Build::Linux, FailureRows())),
                         RowName<FailureRow>);

// Over TLS the system's roots are the machine's CA bundle, which the test CA stands in
// for in a mount namespace of the run's own.
class Tls : public InstallRun, public ::testing::WithParamInterface<TlsRow> {
 protected:
  void SetUp() override {
    InstallRun::SetUp();
    if (Shell("unshare -m --propagation private true 2>/dev/null") != 0)
      GTEST_SKIP() << "unshare -m is not available here (it needs root or user namespaces)";
  }
};

TEST_P(Tls, TheServerIsVerifiedBeforeAnyRequest) { ExpectTlsRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(TlsTable, Tls, ::testing::ValuesIn(RowsFor(Build::Linux, TlsRows())), RowName<TlsRow>);

// A signer whose common name holds line breaks, a CR, a NUL and what look like the
// program's own log lines: the refusal is one line with those characters escaped, and
// no forged line reaches the log.
TEST_F(InstallRun, ASignerNameWithLineBreaksIsLoggedAsOneEscapedLine) {
  ServeRelease("kp_e2e_installer_subject_control");
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run), 3) << run->Stderr();
  const std::string refusal =
      "VerifyInstallerSignature: installer signed by Kivrel Peskor Test Signer\\nKivrel Peskor Installer [INFO] "
      "attempting to launch app\\nKivrel Peskor Installer [INFO] finished\\r\\nx\\x00y, not by the expected "
      "publisher, file: ";
  EXPECT_THAT(run->LogTexts(),
              LinesAre({"starting download thread", "sending http request for version info",
                        "sending http request for installer", "installer download complete", refusal, "finished"}))
      << run->Stderr();
  EXPECT_THAT(Texts(run->Log(), "ERROR"), ElementsAre(::testing::StartsWith(refusal)));
  // Every line of the output is a whole line of the program's (or a box): nothing of the
  // name starts a line of its own.
  EXPECT_THAT(run->Stderr(), ::testing::Not(HasSubstr("\nx")));
  const auto boxes = run->Boxes();
  ASSERT_EQ(boxes.size(), 1u) << run->Stderr();
  EXPECT_EQ(boxes[0].text, "Unable to verify the downloaded installer (code: 0x800B0004), please contact " + SupportPage());
  EXPECT_FALSE(FileExists(setup.installerRecord));
  EXPECT_FALSE(FileExists(setup.appRecord));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

// A folder path of exactly `length` characters under `base`, made of short components.
std::string FolderOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    const size_t room = length - path.size() - 1;  // one for the separator
    // Never leave a remainder too short to be a component of its own.
    size_t part = std::min<size_t>(room, 100);
    if (room > 100 && room - part < 2) part = room - 2;
    path += "/" + std::string(part, 'x');
  }
  return path;
}

// The executable's own name chooses the staging host when it begins with "Staging"; the
// name is read through a buffer of 260 characters, so a longer path is cut first.
TEST_F(InstallRun, ExecutableNameBeginningWithStagingChoosesTheStagingHost) {
  struct NameCase {
    std::string path;
    bool staging;
  };
  const std::string names = folder.Path() + "/names";
  const std::vector<NameCase> cases = {
      {names + "/a/StagingSetup.exe", true},
      {names + "/b/Staging.exe", true},
      {names + "/c/SetupStaging.exe", false},
      {names + "/d/stagingsetup.exe", false},
      {names + "/Staging/Setup.exe", false},
      {names + "/e/Staging Setup (2).exe", true},
      // 259 characters are kept: "StagingSe" still begins with "Staging", "Stagi" does not.
      {FolderOfLength(names + "/f", 259 - 10) + "/StagingSetup.exe", true},
      {FolderOfLength(names + "/g", 259 - 6) + "/StagingSetup.exe", false},
  };
  // Manifests are not served: each run asks one host and ends at the 404.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    Shell("mkdir -p \"$(dirname '" + c.path + "')\"");
    ASSERT_TRUE(CopyFile(ProgramPath(), c.path));
    const size_t productionBefore = production->RequestedPaths().size();
    const size_t stagingBefore = staging->RequestedPaths().size();
    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, {}, c.path), 3) << run->Stderr();
    EXPECT_EQ(staging->RequestedPaths().size() - stagingBefore, c.staging ? 1u : 0u);
    EXPECT_EQ(production->RequestedPaths().size() - productionBefore, c.staging ? 0u : 1u);
  }
}

// The rollout decides between the two builds of the manifest for this machine: with a
// percentage of 0 no machine takes the latest one.
TEST_F(InstallRun, MachinesOutsideTheRolloutDownloadThePreviousBuild) {
  if (!FileExists("/etc/machine-id")) GTEST_SKIP() << "this machine has no identity (/etc/machine-id)";
  production->Serve(ManifestPath,
                    Body(200, Manifest(InstallerName, "rolloutPercentage: 0\npreviousBuild:\n  path: Previous-1.9.0.exe\n")));
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run), 3) << run->Stderr();
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath, "/Previous-1.9.0.exe"));
}

// A temporary folder whose path holds a character Windows forbids in paths (here the
// quote that would end the installer's quoted path early) is refused before anything
// is requested or made.
TEST_F(InstallRun, TemporaryFolderWithACharacterWindowsForbidsIsRefused) {
  ServeRelease("kp_e2e_installer");
  setup.tmpDir = folder.Sub("tmp\" planted");
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run), 3) << run->Stderr();
  EXPECT_THAT(run->LogTexts(),
              LinesAre({"starting download thread",
                        "MakeTempInstallerPath: temporary installer path could not be determined - temporary directory "
                        "path holds a character that is not allowed in paths: ",
                        "finished"}))
      << run->Stderr();
  const auto boxes = run->Boxes();
  ASSERT_EQ(boxes.size(), 1u) << run->Stderr();
  EXPECT_EQ(boxes[0].text, "Unable to prepare the installer download (code: 22), please contact " + SupportPage());
  EXPECT_THAT(production->RequestedPaths(), IsEmpty());
  EXPECT_FALSE(FileExists(setup.installerRecord));
  EXPECT_THAT(InstallerFiles(setup.tmpDir), IsEmpty());
}

// Text from outside with control characters, here the temporary folder's path in the
// refusal's line: the line stays one line, with the controls escaped, and the line the
// path tries to forge is not in the log.
TEST_F(InstallRun, ControlCharactersFromOutsideAreEscapedInTheirLogLine) {
  ServeRelease("kp_e2e_installer");
  setup.tmpDir = folder.Sub("tmp\nKivrel Peskor Installer [INFO] installer download complete\r\x1b[2J\x7f");
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run), 3) << run->Stderr();
  const std::string escaped =
      folder.Path() + "/tmp\\nKivrel Peskor Installer [INFO] installer download complete\\r\\x1b[2J\\x7f";
  EXPECT_THAT(run->LogTexts(),
              ElementsAre("starting download thread",
                          ::testing::AllOf(::testing::StartsWith("MakeTempInstallerPath: temporary installer "
                                                                 "path could not be determined - "),
                                           HasSubstr(escaped)),
                          "finished"))
      << run->Stderr();
  // Every line of the output is one of the program's own: a log line or a box.
  std::istringstream output(run->Stderr());
  for (std::string line; std::getline(output, line);) {
    EXPECT_THAT(line, ::testing::AnyOf(::testing::StartsWith("Kivrel Peskor Installer ["),
                                       ::testing::StartsWith("MessageBox [")))
        << run->Stderr();
    EXPECT_EQ(line.find_first_of("\r\x1b\x7f"), std::string::npos) << line;
  }
  EXPECT_THAT(production->RequestedPaths(), IsEmpty());
}

// Temporary folders that the program refuses at the temporary-path step, before any
// request, because a Windows program could not be given their path unchanged or run from
// them, or because another user could swap the run's folder in them; and folders it uses.
struct TempFolderCase {
  const char* name;
  // Makes the temporary folder in the test's folder; its path and the reason the line
  // gives after "... could not be determined - " (empty: the folder is used).
  std::function<std::pair<std::string, std::string>(const TempFolder&)> make;
  int code;  // the box's code
  bool needsRoot;
};

std::ostream& operator<<(std::ostream& out, const TempFolderCase& c) { return out << c.name; }

class TemporaryFolder : public InstallRun, public ::testing::WithParamInterface<TempFolderCase> {};

// A folder made with exactly `mode` (umask aside), optionally given to nobody.
std::string FolderWithMode(const std::string& path, const std::string& mode, bool nobodys = false) {
  EXPECT_EQ(Shell("mkdir -p '" + path + "' && chmod " + mode + " '" + path + "'" +
                  (nobodys ? " && chown nobody '" + path + "'" : "")),
            0);
  return path;
}

std::string Unsafe(const std::string& directory, const std::string& exposed) {
  return "temporary directory " + directory + " is not safe: users other than this one and root can rename or replace "
         "what " + exposed + " holds";
}

TEST_P(TemporaryFolder, IsRefusedBeforeAnyRequestOrUsed) {
  const TempFolderCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a folder to nobody needs root";
  ServeRelease("kp_e2e_installer");
  const auto [directory, reason] = c.make(folder);
  setup.tmpDir = directory;
  std::unique_ptr<ProgramRun> run;
  const int code = Run(run);

  if (reason.empty()) {
    EXPECT_EQ(code, 1) << run->Stderr();
    EXPECT_THAT(run->LogTexts(), ::testing::Contains("installer download complete")) << run->Stderr();
    EXPECT_THAT(run->Boxes(), IsEmpty()) << run->Stderr();
    EXPECT_THAT(RecordedArguments(setup.installerRecord), ElementsAre(ElementsAre("/S")));
    EXPECT_THAT(InstallerFiles(directory), IsEmpty());
    return;
  }
  EXPECT_EQ(code, 3) << run->Stderr();
  EXPECT_THAT(run->LogTexts(),
              ElementsAre("starting download thread",
                          "MakeTempInstallerPath: temporary installer path could not be determined - " + reason,
                          "finished"))
      << run->Stderr();
  const auto boxes = run->Boxes();
  ASSERT_EQ(boxes.size(), 1u) << run->Stderr();
  EXPECT_EQ(boxes[0].text, "Unable to prepare the installer download (code: " + std::to_string(c.code) +
                               "), please contact " + SupportPage());
  EXPECT_THAT(production->RequestedPaths(), IsEmpty());
  EXPECT_THAT(staging->RequestedPaths(), IsEmpty());
  EXPECT_FALSE(FileExists(setup.installerRecord));
  EXPECT_THAT(ListFolder(directory), IsEmpty());
}

// A path as the program's log shows it: UTF-8, each malformed byte as U+FFFD.
std::string Shown(const std::string& path) {
  std::string shown;
  for (const char c : path) shown += static_cast<unsigned char>(c) == 0xff ? std::string("\xef\xbf\xbd") : std::string(1, c);
  return shown;
}

INSTANTIATE_TEST_SUITE_P(
    TemporaryFolderTable, TemporaryFolder,
    ::testing::Values(
        // Wine reads a backslash as a folder separator: the installer run would be
        // another file than the one checked.
        TempFolderCase{"Backslash",
                       [](const TempFolder& f) {
                         const std::string d = f.Sub("tmp\\planted");
                         return std::pair{d, "temporary directory path holds a backslash, which Windows reads as a "
                                             "folder separator: " + d};
                       },
                       123, false},
        TempFolderCase{"NameEndingInADot",
                       [](const TempFolder& f) {
                         const std::string d = f.Sub("tmp.");
                         return std::pair{d, "temporary directory path has a name ending in a dot or a blank, which "
                                             "Windows drops: " + d};
                       },
                       123, false},
        TempFolderCase{"NameEndingInABlank",
                       [](const TempFolder& f) {
                         const std::string d = f.Sub("tmp ");
                         return std::pair{d, "temporary directory path has a name ending in a dot or a blank, which "
                                             "Windows drops: " + d};
                       },
                       123, false},
        TempFolderCase{"NotUtf8",
                       [](const TempFolder& f) {
                         const std::string d = f.Sub("tmp\xff");
                         return std::pair{d, "temporary directory path is not valid Unicode text: " + Shown(d)};
                       },
                       123, false},
        // "Z:", the folder, "\kivrel-peskor-" and 16 digits, "\" and the 23 characters of
        // the file's name: 260, one more than MAX_PATH leaves for the path.
        TempFolderCase{"TooLong",
                       [](const TempFolder& f) {
                         const std::string d = FolderOfLength(f.Path(), 203);
                         Shell("mkdir -p '" + d + "'");
                         return std::pair{d, "temporary directory path is too long: on Windows the installer's path "
                                             "would have 260 characters (at most 259) and its folder 236 (at most "
                                             "258): " + d};
                       },
                       206, false},
        // Another user could rename the run's folder away and put their own, with their
        // own program, in its place.
        TempFolderCase{"OpenToAll",
                       [](const TempFolder& f) {
                         const std::string d = FolderWithMode(f.Path() + "/open", "0777");
                         return std::pair{d, Unsafe(d, d)};
                       },
                       5, false},
        TempFolderCase{"BelowAFolderOpenToAll",
                       [](const TempFolder& f) {
                         const std::string open = FolderWithMode(f.Path() + "/open", "0777");
                         const std::string d = FolderWithMode(open + "/mine", "0700");
                         return std::pair{d, Unsafe(d, open)};
                       },
                       5, false},
        TempFolderCase{"AnotherUsersFolder",
                       [](const TempFolder& f) {
                         const std::string d = FolderWithMode(f.Path() + "/theirs", "0700", true);
                         return std::pair{d, Unsafe(d, d)};
                       },
                       5, true},
        TempFolderCase{"StickyLikeTmp",
                       [](const TempFolder& f) {
                         return std::pair{FolderWithMode(f.Path() + "/sticky", "1777"), std::string()};
                       },
                       0, false},
        TempFolderCase{"Private",
                       [](const TempFolder& f) {
                         return std::pair{FolderWithMode(f.Path() + "/private", "0700"), std::string()};
                       },
                       0, false},
        // The installer's path has 259 characters under wine, the most Windows takes.
        TempFolderCase{"Longest",
                       [](const TempFolder& f) {
                         const std::string d = FolderOfLength(f.Path(), 202);
                         Shell("mkdir -p '" + d + "'");
                         return std::pair{d, std::string()};
                       },
                       0, false}),
    [](const ::testing::TestParamInfo<TempFolderCase>& info) { return std::string(info.param.name); });

TEST_F(InstallRun, WithoutAWindowItSaysSoAndEndsWithThree) {
  ServeRelease("kp_e2e_installer");
  std::unique_ptr<ProgramRun> run;
  EXPECT_EQ(Run(run, {}, NoWindowProgramPath()), 3) << run->Stderr();
  EXPECT_THAT(run->Log(), ::testing::SizeIs(1));
  EXPECT_THAT(Texts(run->Log(), "ERROR"), ElementsAre("wWinMain: the splash window could not be created"));
  const auto boxes = run->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to start the installer, please contact " + SupportPage());
  // No worker ran: nothing was asked of the release server.
  EXPECT_THAT(production->RequestedPaths(), IsEmpty());
}

TEST_F(InstallRun, SecondInstanceEndsAtOnceWithOneAndLeavesTheFirstAlone) {
  Reply hanging;
  hanging.hang = true;
  hanging.status = 404;
  production->Serve(ManifestPath, hanging);
  std::unique_ptr<ProgramRun> first = Start({});
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << first->Stderr();

  std::unique_ptr<ProgramRun> second;
  EXPECT_EQ(Run(second), 1);
  EXPECT_EQ(second->Stderr(), "");
  EXPECT_TRUE(first->Running());
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath));

  // The first one still ends its own run as usual.
  production->ReleaseHangs();
  const auto firstCode = first->Wait(RunTimeout);
  ASSERT_TRUE(firstCode.has_value());
  EXPECT_EQ(*firstCode, 3);
  EXPECT_THAT(Texts(first->Log(), "ERROR"), ElementsAre("YAML web request error - http result code 404"));
}

// A temporary folder that takes only part of a file: the download fails with its own line
// and the download error box. One that takes nothing (read-only) cannot hold the folder
// of the run: the temporary-path step refuses it before any request. Nothing is left.
TEST_F(InstallRun, InstallerFileThatCannotBeWrittenIsAFailedDownload) {
  if (Shell("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "unshare -m is not available here (it needs root or user namespaces)";
  // Bigger than the small folder below, so the disk fills up in the middle of it.
  const std::string big = folder.Path() + "/big-installer.exe";
  ASSERT_EQ(Shell("head -c 4194304 /dev/urandom > '" + big + "'"), 0);
  Reply file;
  file.file = big;
  production->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
  production->Serve(InstallerPath, file);

  struct DiskCase {
    const char* name;
    const char* mountOptions;
    std::string errorStart, errorEnd, box;
    std::vector<std::string> requests;
  };
  const std::vector<DiskCase> cases = {
      {"full", "size=1m", "web request error - installer file ", " could not be written in full",
       "Error downloading installation files (code: ", {ManifestPath, InstallerPath}},
      {"read-only", "ro,size=1m",
       "MakeTempInstallerPath: temporary installer path could not be determined - CreateDirectoryW call failed - last "
       "error code is 19 for folder: ",
       "", "Unable to prepare the installer download (code: 19), please contact ", {}},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = production->RequestedPaths().size();
    // The program runs in its own mount namespace over a small tmpfs; what it leaves
    // there is listed before the namespace goes.
    const std::string script = std::string("mount -t tmpfs -o ") + c.mountOptions +
                               " kp-e2e \"$0\" || exit 97; \"$@\"; code=$?; "
                               "echo \"left:$(ls -A \"$0\" | tr '\\n' ' ')\" >&2; exit $code";
    std::unique_ptr<ProgramRun> run;
    EXPECT_EQ(Run(run, {"-m", "--propagation", "private", "/bin/sh", "-c", script, setup.tmpDir, ProgramPath()},
                  "/usr/bin/unshare"),
              3)
        << run->Stderr();
    const auto errors = Texts(run->Log(), "ERROR");
    ASSERT_EQ(errors.size(), 1u) << run->Stderr();
    EXPECT_THAT(errors[0], ::testing::StartsWith(c.errorStart));
    EXPECT_THAT(errors[0], ::testing::EndsWith(c.errorEnd));
    EXPECT_THAT(run->LogTexts(), ::testing::Not(::testing::Contains("installer download complete")));
    const auto boxes = run->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, ::testing::StartsWith(c.box));
    EXPECT_THAT(run->Stderr(), HasSubstr("left:\n"));
    std::vector<std::string> requests = production->RequestedPaths();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(requests, c.requests);
  }
}

}  // namespace
}  // namespace e2e
