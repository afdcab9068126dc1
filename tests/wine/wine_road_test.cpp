// The real Windows program on the install road under wine: release servers on the
// loopback address, the signed test installers, and every Windows call the real one
// (user32, GDI+, wininet, the registry, CreateMutexW, CreateProcessW, ShellExecuteW,
// UrlEscapeA, WinVerifyTrust). The program's debug output and its message boxes are read
// by a monitor program in the same wine session, which also answers each box with OK.
// The whole run and the option, failure and TLS tables are the Linux suite's rows
// (tests/e2e/road_rows.h), without those that name a reason wine does not pass them.
//
// Environment (scripts/windows-check sets it): KP_WINE_ROAD_PROGRAM and
// KP_WINE_ROAD_MONITOR (the .exe files), KP_WINE_ROAD_PRODUCTION_PORT and
// KP_WINE_ROAD_STAGING_PORT (the program's built-in release hosts),
// KP_WINE_ROAD_TLS_PROGRAM and KP_WINE_ROAD_TLS_PORT (its copy with https:// hosts on
// that port), KP_WINE_ROAD_PLANTED_DLL (the planted-DLL fixture), WINEPREFIX, DISPLAY.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/log_matchers.h"
#include "tests/e2e/road_rows.h"

namespace e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The wine command (KP_WINE, else the one on PATH).
std::string Wine() {
  if (!Env("KP_WINE").empty()) return Env("KP_WINE");
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(folder) + "/wine";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "wine";
}

std::string WinePrefix() { return Env("WINEPREFIX"); }
std::string ProgramFiles() { return WinePrefix() + "/drive_c/Program Files"; }
std::string InstalledApp() { return ProgramFiles() + "/Kivrel Peskor/Kivrel Peskor.exe"; }
// The Windows temporary folder of the prefix's user (%TEMP%).
std::string WineTemp() {
  std::string user = Env("USER");
  if (user.empty()) user = ::getuid() == 0 ? "root" : Env("LOGNAME");
  return WinePrefix() + "/drive_c/users/" + user + "/Temp";
}

// Every file and folder below `path`, as paths relative to it.
std::set<std::string> Tree(const std::string& path, const std::string& prefix = "") {
  std::set<std::string> names;
  for (const std::string& name : ListFolder(path)) {
    names.insert(prefix + name);
    for (const std::string& below : Tree(path + "/" + name, prefix + name + "/")) names.insert(below);
  }
  return names;
}

// The monitor runs for the whole suite; each test reads what it wrote since the test began.
class Monitor : public ::testing::Environment {
 public:
  void SetUp() override {
    // The test CA among the machine's trusted roots, as an administrator would add a
    // company's root: the TLS rows' server certificates chain to it.
    ProgramRun trust({Wine(), Env("KP_WINE_ROAD_MONITOR"), "--trust-root", "Z:" + PkiDir() + "/ca.crt"}, {});
    ASSERT_EQ(trust.Wait(120s), std::optional<int>(0)) << trust.Stderr();
    run_ = std::make_unique<ProgramRun>(std::vector<std::string>{Wine(), Env("KP_WINE_ROAD_MONITOR")},
                                        std::vector<std::string>{});
    ASSERT_TRUE(run_->Started());
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (run_->Stderr().find("monitor ready") == std::string::npos) {
      ASSERT_TRUE(run_->Running()) << "the monitor ended: " << run_->Stderr();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the monitor did not start: " << run_->Stderr();
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override { run_.reset(); }
  static bool Watching() { return instance->run_ && instance->run_->Running(); }
  static std::string Output() { return instance->run_->Stderr(); }
  static Monitor* instance;

 private:
  std::unique_ptr<ProgramRun> run_;
};
Monitor* Monitor::instance = nullptr;

class WineRoad : public ::testing::Test, public Road {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("KP_WINE_ROAD_PROGRAM").empty()) << "run through scripts/windows-check";
    ASSERT_TRUE(Monitor::Watching()) << "the monitor is not running";
    production = std::make_unique<ReleaseServer>(std::atoi(Env("KP_WINE_ROAD_PRODUCTION_PORT").c_str()));
    staging = std::make_unique<ReleaseServer>(std::atoi(Env("KP_WINE_ROAD_STAGING_PORT").c_str()));
    ASSERT_TRUE(production->Listening());
    ASSERT_TRUE(staging->Listening());
    Shell("rm -rf '" + ProgramFiles() + "/Kivrel Peskor'");
    Shell("mkdir -p '" + WineTemp() + "'");
    tempBefore = Tree(WineTemp());
  }

  void ServeRelease(const std::string& installer, uint64_t bytesPerSecond = 0) {
    e2e::ServeRelease(production.get(), *staging, installer, bytesPerSecond);
  }

  std::vector<std::string> Environment() const {
    return {"KP_E2E_INSTALLER_RECORD=Z:" + installerRecord, "KP_E2E_APP_RECORD=Z:" + appRecord};
  }

  std::unique_ptr<ProgramRun> Start(std::vector<std::string> args, const std::string& program) {
    args.insert(args.begin(), {Wine(), program});
    return std::make_unique<ProgramRun>(args, Environment());
  }

  // Runs the program to its end: its exit code (-1 when it hung and was killed). `output`
  // then holds what the monitor saw during the run.
  int Run(std::vector<std::string> args = {}, const std::string& program = Env("KP_WINE_ROAD_PROGRAM")) {
    const size_t from = Monitor::Output().size();
    auto run = Start(std::move(args), program);
    if (!run->Started()) return -1;
    const auto code = run->Wait(RunTimeout);
    Collect(from);
    return code ? *code : -1;
  }

  // The monitor's output since `from`, once the program's last line ("finished") is in.
  void Collect(size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      output = Monitor::Output().substr(from);
      if (output.find("] finished\n") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
  }

  std::vector<std::string> Lines() const { return LogTexts(ParseLog(output)); }
  std::vector<Box> Boxes() const { return ParseBoxes(output); }

  // What the run added to the temporary folder (wine's own folders aside, nothing).
  std::set<std::string> TempAdded() const {
    std::set<std::string> added;
    for (const std::string& name : Tree(WineTemp()))
      if (!tempBefore.count(name)) added.insert(name);
    return added;
  }

  // The shared rows' side (tests/e2e/road_rows.h): the linked program under wine, its
  // temporary folder the prefix user's %TEMP%.
  ReleaseServer* Production() override { return production.get(); }
  ReleaseServer& Staging() override { return *staging; }
  void StopProduction() override { production.reset(); }
  RoadRun RunProgram(const std::vector<std::string>& args, const std::string& fileName) override {
    std::string program = Env("KP_WINE_ROAD_PROGRAM");
    if (!fileName.empty()) {
      const std::string copy = folder.Sub("named") + "/" + fileName;
      EXPECT_TRUE(CopyFile(program, copy));
      program = copy;
    }
    const int code = Run(args, program);
    return RoadRun{code, ParseLog(output), ParseBoxes(output), output};
  }
  // The test CA is among the machine's roots for the whole session (Monitor): the rows
  // without it are not the road's.
  RoadRun RunTlsProgram(bool testCaTrusted) override {
    EXPECT_TRUE(testCaTrusted) << "the road trusts the test CA throughout";
    const int code = Run({}, Env("KP_WINE_ROAD_TLS_PROGRAM"));
    return RoadRun{code, ParseLog(output), ParseBoxes(output), output};
  }
  int TlsPort() override { return std::atoi(Env("KP_WINE_ROAD_TLS_PORT").c_str()); }
  const TempFolder& Folder() override { return folder; }
  std::string InstallerRecord() override { return installerRecord; }
  std::string AppRecord() override { return appRecord; }
  std::vector<std::string> LeftInTemp() override {
    const std::set<std::string> added = TempAdded();
    return {added.begin(), added.end()};
  }
  // The run's folder in the user's temporary folder.
  std::string InstallerFolderPattern() override {
    return "C:\\\\users\\\\[^\\\\]+\\\\Temp\\\\kivrel-peskor-[0-9a-f]{16}";
  }
  std::string ProgramFilesPath() override { return ProgramFiles(); }

  TempFolder folder;
  std::string installerRecord = folder.Path() + "/installer-record.txt";
  std::string appRecord = folder.Path() + "/app-record.txt";
  std::unique_ptr<ReleaseServer> production;
  std::unique_ptr<ReleaseServer> staging;
  std::set<std::string> tempBefore;
  std::string output;
};

TEST_F(WineRoad, InstallsSilentlyRemovesTheDownloadAndStartsTheApplication) { ExpectWholeRoad(*this); }

class WineOptions : public WineRoad, public ::testing::WithParamInterface<OptionRow> {};

TEST_P(WineOptions, ChooseTheReleaseHostAndTheInstallerArguments) { ExpectOptionRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(OptionTable, WineOptions, ::testing::ValuesIn(RowsFor(Build::Wine, OptionRows())),
                         RowName<OptionRow>);

// A DLL planted beside the program under a system DLL's name (the planted fixture, which
// records each load in a marker file) is not loaded, even where wine is told to prefer a
// DLL found on the search path to its own (WINEDLLOVERRIDES "<name>=n,b"), and the program
// does its whole job with the system's DLL.
class WinePlantedDll : public WineRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(WinePlantedDll, IsNotLoadedAndTheProgramDoesItsJob) {
  const std::string name = GetParam();
  ASSERT_FALSE(Env("KP_WINE_ROAD_PLANTED_DLL").empty()) << "run through scripts/windows-check";
  ServeRelease("kp_e2e_installer");
  const std::string downloads = folder.Sub("downloads");
  const std::string program = downloads + "/KivrelPeskorSetup.exe";
  ASSERT_TRUE(CopyFile(Env("KP_WINE_ROAD_PROGRAM"), program));
  ASSERT_TRUE(CopyFile(Env("KP_WINE_ROAD_PLANTED_DLL"), downloads + "/" + name + ".dll"));
  const std::string marker = folder.Path() + "/planted-marker.txt";

  const size_t from = Monitor::Output().size();
  std::vector<std::string> environment = Environment();
  environment.push_back("KP_PLANTED_DLL_MARKER=Z:" + marker);
  environment.push_back("WINEDLLOVERRIDES=" + (Env("WINEDLLOVERRIDES").empty() ? "" : Env("WINEDLLOVERRIDES") + ";") +
                        name + "=n,b");
  ProgramRun run({Wine(), program}, environment);
  ASSERT_TRUE(run.Started());
  const auto code = run.Wait(RunTimeout);
  Collect(from);

  EXPECT_FALSE(FileExists(marker)) << "the planted " << name << ".dll was loaded from: " << ReadFile(marker);
  EXPECT_EQ(code, std::optional<int>(1)) << output;
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "installer download complete",
                                   "attempting to launch app", "finished"))
      << output;
  EXPECT_THAT(Boxes(), IsEmpty()) << output;
  EXPECT_TRUE(ReadFile(InstalledApp()) == ReadFile(FixturePath("kp_e2e_app"))) << "the application was not installed";
  EXPECT_TRUE(WaitForFile(appRecord, 60s)) << "the installed application was not started";
}

INSTANTIATE_TEST_SUITE_P(PlantedDllTable, WinePlantedDll,
                         ::testing::Values("wintrust", "wininet", "bcrypt", "crypt32", "gdiplus", "secur32"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Every way a run can fail that wine can show; the rows that wine's own calls do not
// pass name their reason in the table.
class WineFailedRun : public WineRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(WineFailedRun, ReportsItLeavesNoFileAndEndsWithItsCode) { ExpectFailureRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(FailureTable, WineFailedRun, ::testing::ValuesIn(RowsFor(Build::Wine, FailureRows())),
                         RowName<FailureRow>);

// A second instance, started while the first waits for its manifest, ends at once with 1
// and says nothing; the first goes on undisturbed.
TEST_F(WineRoad, ASecondInstanceEndsAtOnceAndSilently) {
  ServeRelease("kp_e2e_installer");
  Reply hanging = Body(200, Manifest(InstallerName));
  hanging.hang = true;
  production->Serve(ManifestPath, hanging);

  const size_t from = Monitor::Output().size();
  auto first = Start({}, Env("KP_WINE_ROAD_PROGRAM"));
  ASSERT_TRUE(production->WaitRequest(ManifestPath, 60s)) << Monitor::Output().substr(from);
  const size_t secondFrom = Monitor::Output().size();
  auto second = Start({}, Env("KP_WINE_ROAD_PROGRAM"));
  EXPECT_EQ(second->Wait(60s), std::optional<int>(1));
  EXPECT_THAT(ParseLog(Monitor::Output().substr(secondFrom)), IsEmpty());
  EXPECT_THAT(ParseBoxes(Monitor::Output().substr(secondFrom)), IsEmpty());

  production->ReleaseHangs();
  EXPECT_EQ(first->Wait(RunTimeout), std::optional<int>(1));
  Collect(from);
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "installer download complete",
                                   "attempting to launch app", "finished"))
      << output;
  EXPECT_EQ(RecordedArguments(installerRecord).size(), 1u);
}

// Escape on the splash during a slow download: cancelled, exit 2, nothing left behind.
TEST_F(WineRoad, EscapeDuringTheDownloadCancelsAndLeavesNoFile) {
  ServeRelease("kp_e2e_installer", 4000);
  const size_t from = Monitor::Output().size();
  auto run = Start({}, Env("KP_WINE_ROAD_PROGRAM"));
  ASSERT_TRUE(production->WaitRequest(InstallerPath, 60s)) << Monitor::Output().substr(from);
  // Under a bare X server the window has the keyboard only once it is given it.
  const std::string id = folder.Path() + "/window-id";
  ASSERT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Kivrel Peskor Installer$' >'" + id + "'"), 0);
  std::string window = ReadFile(id);
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(Shell("xdotool windowfocus --sync " + window + " key Escape"), 0);
  EXPECT_EQ(run->Wait(RunTimeout), std::optional<int>(2));
  Collect(from);
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "exiting - user pressed escape",
                                   "web request cancelled by user", "finished"))
      << output;
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_THAT(TempAdded(), IsEmpty());
  EXPECT_FALSE(FileExists(installerRecord));
}

// The file the installer ran from, and the run's folder (that process's working folder),
// are still held by another process (no delete sharing) for longer than the program tries
// again: each removal fails and says so; the run still ends as installed.
TEST_F(WineRoad, AnInstallerFileStillInUseIsReportedAndTheRunGoesOn) {
  ServeRelease("kp_road_installer_holds");
  EXPECT_EQ(Run(), 1) << output;
  EXPECT_THAT(Lines(), LinesAre({"starting download thread", "sending http request for version info",
                                 "sending http request for installer", "installer download complete",
                                 "post-install couldn't remove file (code: system:32)",
                                 "couldn't remove temporary installer folder (code: system:32)",
                                 "attempting to launch app", "finished"}))
      << output;
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_TRUE(WaitForFile(appRecord, 60s));
  // Wine's sharing rules bind Windows programs only: the test may remove the file now.
  for (const std::string& name : TempAdded()) Shell("rm -rf '" + WineTemp() + "/" + name + "'");
}

// The file the installer ran from is held by another process for a moment after the
// installer has ended: the program tries again, and the file and the run's folder go.
TEST_F(WineRoad, AFileHeldForAMomentIsRemovedWhenTriedAgain) {
  ServeRelease("kp_road_installer_holds_briefly");
  EXPECT_EQ(Run(), 1) << output;
  EXPECT_THAT(Lines(), ElementsAreArray(InstalledLines)) << output;
  EXPECT_THAT(TempAdded(), IsEmpty());
}

// The installer is downloaded to, checked in and run from a folder made for the run in the
// user's temporary folder, elevated or not, and the folder is gone afterwards. What the
// folder's descriptor holds exactly is checked where wine keeps it, on the descriptor the
// program makes (kp_windows_tests, RunFolderSecurityTest): wine 8 stores no descriptor
// with a file or folder and shows one made from the Unix mode instead. Read back here
// (GetNamedSecurityInfoW) it still must give no one but the user, SYSTEM and
// Administrators any access.
// The value of the first "<key>=<value>" line of a record ("" when there is none).
std::string RecordValue(const std::string& record, const std::string& key) {
  const std::string lines = "\n" + record;
  const size_t at = lines.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  const size_t end = lines.find_first_of("\r\n", from);
  return lines.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

class WineRunFolder : public WineRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(WineRunFolder, IsTheRunsOwnAndGoesAfterwards) {
  const bool elevated = GetParam();
  ServeRelease("kp_road_installer_security");
  const int code = elevated ? Run()
                            : Run({"--unelevated", "Z:" + Env("KP_WINE_ROAD_PROGRAM")}, Env("KP_WINE_ROAD_MONITOR"));
  EXPECT_EQ(code, 1) << output;
  EXPECT_THAT(Lines(), ElementsAreArray(InstalledLines)) << output;
  EXPECT_THAT(Boxes(), IsEmpty());

  const std::string record = ReadFile(installerRecord);
  const std::string tokenLine = RecordValue(record, "token");
  const std::string user = tokenLine.substr(0, tokenLine.find(' '));
  EXPECT_THAT(user, ::testing::StartsWith("S-1-")) << record;
  EXPECT_EQ(tokenLine.substr(user.size()), elevated ? " elevated:1" : " elevated:0") << record;
  EXPECT_THAT(record, ContainsRegex("working_folder=" + InstallerFolderPattern() + "\r?\n"));
  EXPECT_THAT(record, ContainsRegex("command_line=\"" + InstallerFolderPattern() + "\\\\[0-9a-f-]+\\.exe\""));

  // "owner:<SID> protected:<0|1> aces:<type>,<flags>,<mask>,<SID>;..."
  const std::string security = RecordValue(record, "folder_security");
  const size_t owner = security.find("owner:"), aces = security.find(" aces:");
  ASSERT_TRUE(owner == 0 && aces != std::string::npos) << record;
  const std::string ownerSid = security.substr(6, security.find(' ') - 6);
  EXPECT_THAT(ownerSid, ::testing::AnyOf("S-1-5-18", "S-1-5-32-544", user)) << record;
  std::vector<std::string> grantedTo;
  for (size_t start = aces + 6; start < security.size();) {
    size_t end = security.find(';', start);
    if (end == std::string::npos) end = security.size();
    const std::string entry = security.substr(start, end - start);
    grantedTo.push_back(entry.substr(entry.rfind(',') + 1));
    start = end + 1;
  }
  EXPECT_THAT(grantedTo, ::testing::Not(IsEmpty())) << record;
  EXPECT_THAT(grantedTo, ::testing::Each(::testing::AnyOf("S-1-5-18", "S-1-5-32-544", user))) << record;

  EXPECT_THAT(TempAdded(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tokens, WineRunFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Elevated" : "Unelevated");
                         });

// The road over HTTPS (libcurl over Schannel), the certificates issued by the test CA,
// which the monitor made a trusted root.
class WineTls : public WineRoad, public ::testing::WithParamInterface<TlsRow> {};

TEST_P(WineTls, TheServerIsVerifiedBeforeAnyRequest) { ExpectTlsRow(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(TlsTable, WineTls, ::testing::ValuesIn(RowsFor(Build::Wine, TlsRows())), RowName<TlsRow>);

// FNV-1a over a file's bytes, as the fixture installer records it (16 hex digits).
std::string Fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The fixture's "own_file=..." record: how its tries to change its own file ended.
std::string OwnFileRecord(const std::string& recordPath) {
  const std::string record = ReadFile(recordPath);
  const size_t at = record.find("own_file=");
  return at == std::string::npos ? "" : record.substr(at + 9, record.find('\n', at) - at - 9);
}

// From its check to the end of its run the program holds the installer's file with read
// sharing only: the installer itself (another process) can neither open it for writing
// nor rename nor delete it, and what ran is what was served and checked. Started by
// hand from a copy, the same installer can rename its own file: the hold is what stops it.
TEST_F(WineRoad, TheCheckedInstallerCannotBeChangedUntilItsRunEnds) {
  ServeRelease("kp_road_installer_tries");
  EXPECT_EQ(Run(), 1) << output;
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "installer download complete",
                                   "attempting to launch app", "finished"))
      << output;
  // ERROR_SHARING_VIOLATION (32) for each try.
  EXPECT_EQ(OwnFileRecord(installerRecord),
            "write:32 delete:32 rename:32 fnv1a:" + Fnv1a(ReadFile(FixturePath("kp_road_installer_tries"))))
      << ReadFile(installerRecord);
  EXPECT_THAT(TempAdded(), IsEmpty());

  const std::string copy = WineTemp() + "/kp-road-unheld.exe";
  ASSERT_TRUE(CopyFile(FixturePath("kp_road_installer_tries"), copy));
  const std::string unheldRecord = folder.Path() + "/unheld-record.txt";
  ProgramRun unheld({Wine(), copy}, {"KP_E2E_INSTALLER_RECORD=Z:" + unheldRecord, "KP_E2E_APP_RECORD"});
  EXPECT_EQ(unheld.Wait(RunTimeout), std::optional<int>(0));
  EXPECT_THAT(OwnFileRecord(unheldRecord), HasSubstr("rename:0 ")) << ReadFile(unheldRecord);
  Shell("rm -f '" + copy + "'");
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  e2e::Monitor::instance = new e2e::Monitor;
  ::testing::AddGlobalTestEnvironment(e2e::Monitor::instance);
  return RUN_ALL_TESTS();
}
