// Opening a file: Windows images through wine, other executables directly, detached.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

HINSTANCE Result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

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
  if (platform::detail::IsPeImage(target)) {
    const std::string wine = platform::detail::FindOnPath("wine");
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
