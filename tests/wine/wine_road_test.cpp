// The real Windows program on the install road under wine: release servers on the
// loopback address, the signed test installers, and every Windows call the real one
// (user32, GDI+, wininet, the registry, CreateMutexW, CreateProcessW, ShellExecuteW,
// UrlEscapeA, WinVerifyTrust). The program's debug output and its message boxes are read
// by a monitor program in the same wine session, which also answers each box with OK.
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
#include "tests/e2e/tls_release_server.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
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

class WineRoad : public ::testing::Test {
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
    for (ReleaseServer* server : {production.get(), staging.get()}) {
      server->Serve(ManifestPath, Body(200, Manifest(InstallerName)));
      Reply file;
      file.file = installer.find('/') == std::string::npos ? FixturePath(installer) : installer;
      file.bytesPerSecond = bytesPerSecond;
      server->Serve(InstallerPath, file);
    }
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

  TempFolder folder;
  std::string installerRecord = folder.Path() + "/installer-record.txt";
  std::string appRecord = folder.Path() + "/app-record.txt";
  std::unique_ptr<ReleaseServer> production;
  std::unique_ptr<ReleaseServer> staging;
  std::set<std::string> tempBefore;
  std::string output;
};

TEST_F(WineRoad, InstallsSilentlyRemovesTheDownloadAndStartsTheApplication) {
  ServeRelease("kp_e2e_installer");
  EXPECT_EQ(Run(), 1) << output;

  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "installer download complete",
                                   "attempting to launch app", "finished"))
      << output;
  EXPECT_THAT(Boxes(), IsEmpty()) << output;
  EXPECT_THAT(production->RequestedPaths(), ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(staging->RequestedPaths(), IsEmpty());

  const auto installerRuns = RecordedArguments(installerRecord);
  ASSERT_EQ(installerRuns.size(), 1u) << ReadFile(installerRecord);
  EXPECT_THAT(installerRuns[0], ElementsAre("/S"));
  // The installer ran from the user's temporary folder, in that folder.
  EXPECT_THAT(ReadFile(installerRecord), ::testing::ContainsRegex("command_line=\"C:\\\\users\\\\[^\\\\]+\\\\Temp\\\\"));
  EXPECT_THAT(ReadFile(installerRecord), ::testing::ContainsRegex("working_folder=C:\\\\users\\\\[^\\\\]+\\\\Temp"));
  EXPECT_THAT(TempAdded(), IsEmpty());

  EXPECT_EQ(ReadFile(InstalledApp()), ReadFile(FixturePath("kp_e2e_app")));
  ASSERT_TRUE(WaitForFile(appRecord, 60s)) << "the installed application was not started";
  EXPECT_THAT(ReadFile(appRecord), HasSubstr("working_folder=C:\\Program Files\\Kivrel Peskor"));
}

// The options and the file-name rule choose the host and the installer's arguments.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* fileName;  // the program copied under this name first; nullptr: as built
  bool staging;
  bool silent;
};

std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << c.name; }

class WineOptions : public WineRoad, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(WineOptions, ChooseTheReleaseHostAndTheInstallerArguments) {
  const OptionCase& c = GetParam();
  ServeRelease("kp_e2e_installer");
  std::string program = Env("KP_WINE_ROAD_PROGRAM");
  if (c.fileName) {
    const std::string copy = folder.Sub("named") + "/" + c.fileName;
    ASSERT_TRUE(CopyFile(program, copy));
    program = copy;
  }
  EXPECT_EQ(Run(c.args, program), 1) << output;

  ReleaseServer& asked = c.staging ? *staging : *production;
  ReleaseServer& other = c.staging ? *production : *staging;
  EXPECT_THAT(asked.RequestedPaths(), ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(other.RequestedPaths(), IsEmpty());
  const auto installerRuns = RecordedArguments(installerRecord);
  ASSERT_EQ(installerRuns.size(), 1u) << output;
  if (c.silent) {
    EXPECT_THAT(installerRuns[0], ElementsAre("/S"));
  } else {
    EXPECT_THAT(installerRuns[0], IsEmpty());
  }
  EXPECT_TRUE(WaitForFile(appRecord, 60s));
}

INSTANTIATE_TEST_SUITE_P(
    OptionTable, WineOptions,
    ::testing::Values(OptionCase{"NotSilent", {"--not-silent"}, nullptr, false, false},
                      OptionCase{"Staging", {"--staging"}, nullptr, true, true},
                      OptionCase{"BothOptions", {"--staging", "--not-silent"}, nullptr, true, false},
                      OptionCase{"StagingInTheFileName", {}, "StagingSetup.exe", true, true}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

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

// Every way a run can fail that wine can show, with what the user and the log are told.
struct FailureCase {
  const char* name;
  enum { ManifestOk, ManifestNotFound, NoServer, ManifestWithoutPath, ManifestEndlessHeaders } manifest;
  const char* installer;  // fixture served as the installer; "tampered": the signed one with a byte changed; nullptr: 404
  int exitCode;
  std::vector<std::string> logLines;  // the worker's lines after "sending http request for version info"
  std::string errorLine;              // the first ERROR line (its start); empty: none
  std::string box;                    // the one box's text before the support page
  bool installerRuns;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class WineFailedRun : public WineRoad, public ::testing::WithParamInterface<FailureCase> {};

// The signed test installer with one byte of its code changed.
std::string TamperedInstaller(const TempFolder& folder) {
  const std::string path = folder.Path() + "/tampered.exe";
  std::string bytes = ReadFile(FixturePath("kp_e2e_installer_plain"));
  if (bytes.size() > 0x410) bytes[0x410] = static_cast<char>(bytes[0x410] ^ 0x5A);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_P(WineFailedRun, ReportsItLeavesNoFileAndEndsWithItsCode) {
  const FailureCase& c = GetParam();
  if (c.manifest == FailureCase::NoServer) {
    production.reset();
  } else if (c.manifest == FailureCase::ManifestEndlessHeaders) {
    Reply endless;
    endless.endlessHeaders = true;
    production->Serve(ManifestPath, endless);
  } else if (c.manifest != FailureCase::ManifestNotFound) {
    production->Serve(ManifestPath,
                      Body(200, c.manifest == FailureCase::ManifestOk ? Manifest(InstallerName) : "version: 2.0.0\n"));
  }
  if (production && c.installer) {
    Reply file;
    file.file = std::string(c.installer) == "tampered" ? TamperedInstaller(folder) : FixturePath(c.installer);
    production->Serve(InstallerPath, file);
  }

  EXPECT_EQ(Run(), c.exitCode) << output;
  std::vector<std::string> expected = {"starting download thread", "sending http request for version info"};
  expected.insert(expected.end(), c.logLines.begin(), c.logLines.end());
  expected.push_back("finished");
  EXPECT_THAT(Lines(), LinesAre(expected)) << output;
  const auto errors = Texts(ParseLog(output), "ERROR");
  if (c.errorLine.empty()) {
    EXPECT_THAT(errors, IsEmpty());
  } else {
    ASSERT_EQ(errors.size(), 1u) << output;
    EXPECT_THAT(errors[0], ::testing::StartsWith(c.errorLine));
  }
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u) << output;
  EXPECT_EQ(boxes[0].caption, "Kivrel Peskor Installer");
  EXPECT_THAT(boxes[0].text, ::testing::StartsWith(c.box));
  EXPECT_THAT(boxes[0].text, ::testing::EndsWith(SupportPage()));
  EXPECT_THAT(TempAdded(), IsEmpty());
  EXPECT_EQ(FileExists(installerRecord), c.installerRuns);
  EXPECT_FALSE(FileExists(appRecord));
  if (c.manifest == FailureCase::ManifestEndlessHeaders) {
    // The program hung up: the stream did not run to the server's own end.
    Transfer transfer;
    ASSERT_TRUE(production->WaitTransferEnd(ManifestPath, 10s, &transfer));
    EXPECT_FALSE(transfer.complete);
  }
}

const std::string BadSignature = "VerifyInstallerSignature: WinVerifyTrust call failed - result is ";

// A validly signed installer whose subject's common name `name` is not the one pinned
// publisher: the program's own pin (CertGetNameStringW, CryptDecodeObjectEx) refuses it.
FailureCase SubjectCase(const char* caseName, const char* installer, const std::string& name) {
  const std::string line = "VerifyInstallerSignature: installer signed by " + name +
                           ", not by the expected publisher, file: ";
  return FailureCase{caseName, FailureCase::ManifestOk, installer, 3,
                     {"sending http request for installer", "installer download complete", line}, line,
                     "Unable to verify the downloaded installer (code: 0x800B0004), please contact ", false};
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, WineFailedRun,
    ::testing::Values(
        FailureCase{"ManifestNotFound", FailureCase::ManifestNotFound, nullptr, 3,
                    {"YAML web request error - http result code 404"},
                    "YAML web request error - http result code 404",
                    "Unable to find the latest version (code: 404). Check your internet connection or contact ", false},
        FailureCase{"ManifestNoResponse", FailureCase::NoServer, nullptr, 3,
                    {"YAML web request error - http result code 0"},
                    "YAML web request error - http result code 0",
                    "Unable to find the latest version (code: 0). Check your internet connection or contact ", false},
        // Refused once the headers pass libcurl's limit; the installer is there but not fetched.
        FailureCase{"ManifestWithEndlessHeaders", FailureCase::ManifestEndlessHeaders, "kp_e2e_installer", 3,
                    {"YAML web request error - transfer ended early: Failure when receiving data from the peer"},
                    "YAML web request error - transfer ended early: Failure when receiving data from the peer",
                    "Unable to find the latest version (code: 200). Check your internet connection or contact ", false},
        FailureCase{"NoDownloadUrl", FailureCase::ManifestWithoutPath, nullptr, 3,
                    {"YAML parser exception: ", "download url is empty"}, "YAML parser exception: ",
                    "Unable to find the latest version. Check your internet connection or contact ", false},
        FailureCase{"InstallerNotFound", FailureCase::ManifestOk, nullptr, 3,
                    {"sending http request for installer", "web request error - http result code 404"},
                    "web request error - http result code 404",
                    "Error downloading installation files (code: 404), please contact ", false},
        FailureCase{"InstallerExitsWithOne", FailureCase::ManifestOk, "kp_e2e_installer_fails", 3,
                    {"sending http request for installer", "installer download complete",
                     "RunProcess: process finished with exit code 1"},
                    "RunProcess: process finished with exit code 1",
                    "Installation failed with error (code: 1), please contact ", true},
        FailureCase{"TamperedInstaller", FailureCase::ManifestOk, "tampered", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x80096010 for file: "},
                    BadSignature + "0x80096010 for file: ",
                    "Unable to verify the downloaded installer (code: 0x80096010), please contact ", false},
        FailureCase{"UnsignedInstaller", FailureCase::ManifestOk, "kp_e2e_installer_unsigned", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0100 for file: "},
                    BadSignature + "0x800B0100 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0100), please contact ", false},
        // Refused by Windows' chain checks; wine's WinVerifyTrust lets them pass
        // (windows/excluded-tests.txt).
        FailureCase{"UntrustedRoot", FailureCase::ManifestOk, "kp_road_installer_untrusted", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0109 for file: "},
                    BadSignature + "0x800B0109 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0109), please contact ", false},
        FailureCase{"ExpiredSigner", FailureCase::ManifestOk, "kp_road_installer_expired", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0101 for file: "},
                    BadSignature + "0x800B0101 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0101), please contact ", false},
        FailureCase{"SignerWithoutCodeSigningUsage", FailureCase::ManifestOk, "kp_road_installer_nousage", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0110 for file: "},
                    BadSignature + "0x800B0110 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0110), please contact ", false},
        // The certificate table inside the image, and a signer under an intermediate CA for
        // servers only.
        FailureCase{"CertificateTableInsideTheImage", FailureCase::ManifestOk, "kp_e2e_installer_moved_table", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0100 for file: "},
                    BadSignature + "0x800B0100 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0100), please contact ", false},
        FailureCase{"IntermediateForServersOnly", FailureCase::ManifestOk, "kp_e2e_installer_server_intermediate", 3,
                    {"sending http request for installer", "installer download complete", BadSignature + "0x800B0110 for file: "},
                    BadSignature + "0x800B0110 for file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0110), please contact ", false},
        // The pinned name in the subject, but not as its one common name.
        SubjectCase("PinAsOrganisation", "kp_e2e_installer_subject_o", ""),
        SubjectCase("PinAsOrganisationalUnit", "kp_e2e_installer_subject_ou", ""),
        SubjectCase("PinAsEmailAddress", "kp_e2e_installer_subject_email", ""),
        SubjectCase("PinAsTitle", "kp_e2e_installer_subject_title", ""),
        SubjectCase("PinAsFirstOfTwoCommonNames", "kp_e2e_installer_subject_two_cn_first", "Kivrel Peskor Test Signer"),
        SubjectCase("PinAsLastOfTwoCommonNames", "kp_e2e_installer_subject_two_cn_last",
                    "Kivrel Peskor Other Publisher"),
        // Validly signed under the trusted root by another publisher: only the pin refuses it.
        FailureCase{"OtherPublisher", FailureCase::ManifestOk, "kp_e2e_installer_other_publisher", 3,
                    {"sending http request for installer", "installer download complete",
                     "VerifyInstallerSignature: installer signed by Kivrel Peskor Other Publisher, not by the expected "
                     "publisher, file: "},
                    "VerifyInstallerSignature: installer signed by Kivrel Peskor Other Publisher, not by the expected "
                    "publisher, file: ",
                    "Unable to verify the downloaded installer (code: 0x800B0004), please contact ", false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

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

// The file the installer ran from is still held open by another process (no delete
// sharing): the removal fails and says so; the run still ends as installed.
TEST_F(WineRoad, AnInstallerFileStillInUseIsReportedAndTheRunGoesOn) {
  ServeRelease("kp_road_installer_holds");
  EXPECT_EQ(Run(), 1) << output;
  EXPECT_THAT(Lines(), LinesAre({"starting download thread", "sending http request for version info",
                                 "sending http request for installer", "installer download complete",
                                 "post-install couldn't remove file (code: system:32)", "attempting to launch app", "finished"}))
      << output;
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_TRUE(WaitForFile(appRecord, 60s));
  // Wine's sharing rules bind Windows programs only: the test may remove the file now.
  for (const std::string& name : TempAdded()) Shell("rm -rf '" + WineTemp() + "/" + name + "'");
}

// The whole road over HTTPS (libcurl over Schannel), the server's certificate issued for
// 127.0.0.1 by a trusted root.
TEST_F(WineRoad, WholeRoadOverHttpsWithAVerifiedServer) {
  TlsReleaseServer server("tls-server", std::atoi(Env("KP_WINE_ROAD_TLS_PORT").c_str()),
                          FixturePath("kp_e2e_installer"));
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(Run({}, Env("KP_WINE_ROAD_TLS_PROGRAM")), 1) << output;
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "sending http request for installer", "installer download complete",
                                   "attempting to launch app", "finished"))
      << output;
  EXPECT_THAT(server.RequestedPaths(), ElementsAre(ManifestPath, InstallerPath));
  EXPECT_THAT(RecordedArguments(installerRecord), ElementsAre(ElementsAre("/S")));
  EXPECT_TRUE(WaitForFile(appRecord, 60s));
}

// A certificate issued by the trusted root for another host name: no request is sent.
TEST_F(WineRoad, AServerCertificateForAnotherHostNameIsRefused) {
  TlsReleaseServer server("tls-other", std::atoi(Env("KP_WINE_ROAD_TLS_PORT").c_str()),
                          FixturePath("kp_e2e_installer"));
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(Run({}, Env("KP_WINE_ROAD_TLS_PROGRAM")), 3) << output;
  EXPECT_THAT(Lines(), ElementsAre("starting download thread", "sending http request for version info",
                                   "YAML web request error - http result code 0", "finished"))
      << output;
  ASSERT_EQ(Boxes().size(), 1u) << output;
  EXPECT_THAT(Boxes()[0].text,
              ::testing::StartsWith("Unable to find the latest version (code: 0). Check your internet connection"));
  EXPECT_THAT(server.RequestedPaths(), IsEmpty());
  EXPECT_THAT(TempAdded(), IsEmpty());
}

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
