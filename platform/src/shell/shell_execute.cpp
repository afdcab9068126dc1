// Opening a file: Windows images through wine, other executables directly, detached.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/src/base/layer_util.h"
#include "platform/win32.h"

namespace {

HINSTANCE Result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

// "MZ", then the "PE\0\0" signature where the DOS header's e_lfanew points.
bool IsPeImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char dos[64] = {};
  if (!file.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t offset = 0;
  std::memcpy(&offset, dos + 0x3C, sizeof offset);
  char signature[4] = {};
  file.seekg(offset);
  return file.read(signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry names the current folder.
    const std::string candidate =
        end > start ? dirs.substr(start, end - start) + "/" + program : std::string("./") + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

intptr_t ShellErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return SE_ERR_FNF;
    case ENOTDIR: return SE_ERR_PNF;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOMEM: return SE_ERR_OOM;
    case ENOEXEC: return SE_ERR_NOASSOC;
    default: return SE_ERR_ACCESSDENIED;
  }
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  using platform::detail::ToUtf8;
  if (operation && *operation && std::wcscmp(operation, L"open") != 0) return Result(SE_ERR_NOASSOC);
  if (!file || !*file) return Result(SE_ERR_FNF);

  const std::string target = ToUtf8(file);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Result(ShellErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return Result(SE_ERR_NOASSOC);

  std::vector<std::string> argv;
  if (IsPeImage(target)) {
    const std::string wine = FindOnPath("wine");
    if (wine.empty()) return Result(SE_ERR_NOASSOC);
    argv = {wine, target};
  } else if (::access(target.c_str(), X_OK) == 0) {
    argv = {target};
  } else {
    return Result(SE_ERR_NOASSOC);
  }
  if (parameters && *parameters) {
    for (const std::wstring& arg : platform::detail::SplitCommandLine(parameters, false)) argv.push_back(ToUtf8(arg));
  }
  const std::string workDir = directory && *directory ? ToUtf8(directory) : std::string();

  // Everything the children need is made before fork: after it only async-signal-safe
  // calls are made.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    if (devNull >= 0) ::close(devNull);
    return Result(ShellErrorFromErrno(error));
  }

  // Two forks: the middle process ends at once, so the program is nobody's child here
  // and never needs to be waited for.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(devNull);
    ::close(report[0]);
    ::close(report[1]);
    return Result(ShellErrorFromErrno(error));
  }
  if (middle == 0) {
    ::close(report[0]);
    const pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    ::setsid();
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    int error = 0;
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      error = errno;
    } else {
      ::execv(args[0], args.data());
      error = errno;
    }
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(devNull);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Result(SE_ERR_OOM);
  if (got == static_cast<ssize_t>(sizeof childError)) return Result(ShellErrorFromErrno(childError));
  return Result(42);
}
