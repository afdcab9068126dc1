// Shared pieces of the end-to-end tests: the program under test, its fixtures, a fresh
// folder per test, the environment a run gets, and small file helpers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/e2e/release_server.h"

namespace e2e {

// The release the suites serve: the manifest's path, the installer it names, and how
// long one run of the program may take before it counts as hung.
inline const std::string ManifestPath = "/latest.yml";
inline const std::string InstallerName = "KivrelPeskorSetup-2.0.0.exe";
inline const std::string InstallerPath = "/" + InstallerName;
inline constexpr std::chrono::seconds RunTimeout{180};

// What the build tells the tests (see tests/e2e/CMakeLists.txt).
std::string ProgramPath();
std::string NoWindowProgramPath();  // the program over a window system that makes no window
std::string FixturePath(const std::string& name);  // a fixture program, "<name>.exe"
int ProductionPort();
int StagingPort();
std::string SupportPage();
std::string PkiDir();  // the test certificates and keys (tests/fixtures/make_pki.sh)

// A new empty folder for one test, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& name) const;  // made on first use
 private:
  std::string path_;
};

// The environment of one run: its own temporary folder (TMPDIR), its own lock folder
// (XDG_RUNTIME_DIR), the tests' Wine prefix, the test CA as the trusted roots, no
// display unless one is given, and the fixture programs' record files.
struct RunSetup {
  explicit RunSetup(const TempFolder& folder);
  std::vector<std::string> Environment() const;
  std::string tmpDir;
  std::string runtimeDir;
  std::string installerRecord;
  std::string appRecord;
  std::string display;  // empty: headless
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& path);
// The temporary installer files in a folder (names ending in ".exe") and the folders
// the program makes there for its runs (names beginning "kivrel-peskor-"); wine's own
// folders there are not the program's.
std::vector<std::string> InstallerFiles(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout);

// The Wine prefix's program-files folder and the installed application in it.
std::string ProgramFilesFolder();
std::string InstalledAppPath();

// The arguments after the program name in a command line that a fixture program
// recorded ("command_line=..."), or nothing when no command line was recorded.
std::vector<std::vector<std::string>> RecordedArguments(const std::string& recordPath);

// The command line that runs `program` as the system's own CA store would see it: in a
// mount namespace where the test CA bundle stands in for the system bundle that libcurl
// reads (it needs unshare -m).
std::vector<std::string> WithTestCaTrusted(const std::string& program);

// Runs a shell command line; its exit status.
int Shell(const std::string& command);

}  // namespace e2e
