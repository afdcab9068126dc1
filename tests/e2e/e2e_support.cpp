#include "tests/e2e/e2e_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

std::string ProgramPath() { return KP_E2E_PROGRAM; }
std::string NoWindowProgramPath() { return KP_E2E_NO_WINDOW_PROGRAM; }
std::string FixturePath(const std::string& name) { return std::string(KP_E2E_FIXTURES_DIR) + "/" + name + ".exe"; }
int ProductionPort() { return KP_E2E_PRODUCTION_PORT; }
int StagingPort() { return KP_E2E_STAGING_PORT; }
std::string SupportPage() { return KP_E2E_SUPPORT_URL; }
std::string PkiDir() { return KP_E2E_PKI_DIR; }

TempFolder::TempFolder() {
  std::string base = KP_E2E_WORK_DIR;
  ::mkdir(base.c_str(), 0755);
  std::string pattern = base + "/run-XXXXXX";
  // mkdtemp replaces the X's inside the string's own buffer, so pattern holds the real name only
  // after success. On failure path_ stays empty, which the destructor and the tests' SetUp check
  // for.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (!path_.empty()) Shell("rm -rf '" + path_ + "'");
}

std::string TempFolder::Sub(const std::string& name) const {
  const std::string sub = path_ + "/" + name;
  ::mkdir(sub.c_str(), 0700);
  return sub;
}

// The two subfolders are created here, but the record files are only named. Their later existence
// therefore shows that a fixture program ran.
RunSetup::RunSetup(const TempFolder& folder)
    : tmpDir(folder.Sub("tmp")),
      runtimeDir(folder.Sub("runtime")),
      installerRecord(folder.Path() + "/installer-record.txt"),
      appRecord(folder.Path() + "/app-record.txt") {}

// Built afresh from the fields on each call, so a test may change tmpDir or display up to the
// moment it starts the program.
std::vector<std::string> RunSetup::Environment() const {
  std::vector<std::string> env = {
      "TMPDIR=" + tmpDir,
      "XDG_RUNTIME_DIR=" + runtimeDir,
      "WINEPREFIX=" KP_E2E_WINEPREFIX,
      "WINEDEBUG=-all",
      "WINEDLLOVERRIDES=mscoree,mshtml=",
      "SSL_CERT_FILE=" KP_E2E_CA_BUNDLE,
      "SSL_CERT_DIR",
      // Windows programs see the Unix root as drive Z:.
      "KP_E2E_INSTALLER_RECORD=Z:" + installerRecord,
      "KP_E2E_APP_RECORD=Z:" + appRecord,
  };
  env.push_back(display.empty() ? std::string("DISPLAY") : "DISPLAY=" + display);
  return env;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A missing file and an empty one both read as "", so use FileExists to tell them apart.
  text << file.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened looks the same as an empty one.
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> InstallerFiles(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& name : ListFolder(path))
    if ((name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) || name.rfind("kivrel-peskor-", 0) == 0)
      names.push_back(name);
  return names;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Closing flushes the buffered bytes, so a late write error shows in the stream state tested
  // next. An empty source also gives false, because inserting no characters sets the fail bit.
  out.close();
  return in && out && ::chmod(to.c_str(), 0755) == 0;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The file is checked before the deadline, so even a zero timeout gets one look. True means the
  // file exists, not that its writer has finished.
  while (!FileExists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string ProgramFilesFolder() { return std::string(KP_E2E_WINEPREFIX) + "/drive_c/Program Files"; }
std::string InstalledAppPath() { return ProgramFilesFolder() + "/Kivrel Peskor/Kivrel Peskor.exe"; }

namespace {

// The CommandLineToArgvW rules, enough for the lines wine gives a program.
std::vector<std::string> SplitWindowsLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // Quotes are dropped and only toggle whether blanks split; backslashes stay ordinary
    // characters. For example, "Z:\a b\x.exe" /S gives Z:\a b\x.exe and /S, while a bare "" gives
    // an empty argument.
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      arg.push_back(c);
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace

std::vector<std::vector<std::string>> RecordedArguments(const std::string& recordPath) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(ReadFile(recordPath));
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the '\n', so a Windows line ending would leave '\r' on the last
    // argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("command_line=", 0) != 0) continue;
    // 13 is the length of "command_line=".
    std::vector<std::string> args = SplitWindowsLine(line.substr(13));
    if (!args.empty()) args.erase(args.begin());
    // A run without arguments still adds an empty list, so the size of the result counts the
    // recorded runs.
    runs.push_back(args);
  }
  return runs;
}

std::vector<std::string> WithTestCaTrusted(const std::string& program) {
  return {"/usr/bin/unshare",
          "-m",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "mount -t tmpfs kp-certs /etc/ssl/certs && cp \"$0\" /etc/ssl/certs/ca-certificates.crt || exit 97; "
          "exec \"$@\"",
          KP_E2E_CA_BUNDLE,
          program};
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal, or one that system() could not start a process for, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace e2e
