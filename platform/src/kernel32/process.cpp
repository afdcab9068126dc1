// Process creation and waiting: programs start directly (no shell) through fork and
// exec; Windows (PE) images start through wine.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

// The objects behind process and thread handles. A thread handle names the process's
// only thread and waits on the process.
struct ProcessState {
  std::mutex lock;
  pid_t pid = -1;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int references = 0;
};

constexpr uint32_t ProcessMagic = 0x50524f43;  // "PROC"
constexpr uint32_t ThreadMagic = 0x54485244;   // "THRD"

struct HandleObject {
  uint32_t magic;
  ProcessState* process;
};

std::mutex handleTableLock;
std::vector<HandleObject*> liveHandles;

HandleObject* NewHandle(uint32_t magic, ProcessState* process) {
  auto* object = new HandleObject{magic, process};
  std::lock_guard<std::mutex> hold(handleTableLock);
  ++process->references;
  liveHandles.push_back(object);
  return object;
}

// The object behind a handle, or null for a value that is not one of ours.
HandleObject* Lookup(HANDLE handle) {
  std::lock_guard<std::mutex> hold(handleTableLock);
  for (HandleObject* object : liveHandles)
    if (object == handle) return object;
  return nullptr;
}

DWORD ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<DWORD>(128 + WTERMSIG(status));
  return static_cast<DWORD>(status);
}

// Reaps the process if it has ended (or, when `block`, once it ends). True when ended.
bool Reap(ProcessState& process, bool block) {
  std::lock_guard<std::mutex> hold(process.lock);
  if (process.ended) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(process.pid, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == process.pid) {
    process.ended = true;
    process.exitCode = ExitCodeFromStatus(status);
    return true;
  }
  if (done < 0) {
    // Not our child any more (reaped elsewhere): nothing left to wait for.
    process.ended = true;
    process.exitCode = ERROR_INVALID_FUNCTION;
    return true;
  }
  return false;
}

bool HasSlash(const std::string& name) { return name.find('/') != std::string::npos; }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  using platform::detail::ToUtf8;
  if (!processInformation || !startupInfo || environment || (!applicationName && !commandLine))
    return Fail(ERROR_INVALID_PARAMETER);

  std::vector<std::wstring> words;
  if (commandLine) words = platform::detail::SplitCommandLine(commandLine, true);
  std::string program = ToUtf8(applicationName ? std::wstring_view(applicationName) : std::wstring_view());
  if (!applicationName) {
    if (words.empty() || words[0].empty()) return Fail(ERROR_FILE_NOT_FOUND);
    program = ToUtf8(words[0]);
  }
  if (words.empty()) words.emplace_back();

  std::string file = program;
  if (!HasSlash(program)) {
    file = platform::detail::FindOnPath(program);
    if (file.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  } else {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      DWORD error = platform::detail::Win32ErrorFromErrno(errno);
      // As on Windows, a missing folder on the way is "path not found", not "file not found".
      std::string parent = file.substr(0, file.find_last_of('/'));
      struct stat folder {};
      if (error == ERROR_FILE_NOT_FOUND && !parent.empty() &&
          (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
        error = ERROR_PATH_NOT_FOUND;
      return Fail(error);
    }
    if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }

  // As on Windows, the program is looked for before the working folder.
  std::string directory;
  if (currentDirectory) {
    directory = ToUtf8(currentDirectory);
    struct stat info {};
    if (directory.empty() || ::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return Fail(ERROR_DIRECTORY);
  }

  // The child changes folder before exec: a relative program path is made absolute first.
  if (file[0] != '/') {
    char here[4096];
    if (::getcwd(here, sizeof here)) file = std::string(here) + "/" + file;
  }

  std::vector<std::string> argv;
  if (platform::detail::IsPeImage(file)) {
    std::string wine = platform::detail::FindOnPath("wine");
    if (wine.empty()) return Fail(ERROR_BAD_EXE_FORMAT);
    argv.push_back(wine);
    argv.push_back(file);
    file = wine;
  } else {
    argv.push_back(ToUtf8(words[0].empty() ? std::wstring(applicationName) : words[0]));
  }
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(ToUtf8(words[i]));

  // Everything the child needs is made before fork: after it only chdir, exec, write
  // and _exit run, which are safe in the child of a threaded process.
  std::vector<char*> argPointers;
  for (auto& a : argv) argPointers.push_back(a.data());
  argPointers.push_back(nullptr);

  // Exec failures come back synchronously over a close-on-exec pipe: a successful
  // exec closes it empty, a failure writes the errno first.
  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return Fail(platform::detail::Win32ErrorFromErrno(errno));

  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(reportPipe[0]);
    ::close(reportPipe[1]);
    return Fail(platform::detail::Win32ErrorFromErrno(error));
  }
  if (pid == 0) {
    ::close(reportPipe[0]);
    // Without inheritance the program gets no descriptor of ours beyond stdin, stdout
    // and stderr: the rest close at exec (the report pipe too, which is how it signals).
    if (!inheritHandles) ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    bool directoryFailed = false;
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
      error = errno;
      directoryFailed = true;
    } else {
      ::execv(file.c_str(), argPointers.data());
      error = errno;
    }
    int report[2] = {error, directoryFailed ? 1 : 0};
    ssize_t ignored = ::write(reportPipe[1], report, sizeof report);
    (void)ignored;
    ::_exit(127);
  }

  ::close(reportPipe[1]);
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(reportPipe[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(reportPipe[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail(report[1] ? ERROR_DIRECTORY : platform::detail::Win32ErrorFromErrno(report[0]));
  }

  auto* process = new ProcessState();
  process->pid = pid;
  processInformation->hProcess = NewHandle(ProcessMagic, process);
  processInformation->hThread = NewHandle(ThreadMagic, process);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  HandleObject* object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  ProcessState& process = *object->process;
  if (milliseconds == INFINITE) {
    Reap(process, true);
    return WAIT_OBJECT_0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (Reap(process, false)) return WAIT_OBJECT_0;
    if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  HandleObject* object = Lookup(handle);
  if (!object || object->magic != ProcessMagic || !exitCode) return Fail(ERROR_INVALID_HANDLE);
  ProcessState& process = *object->process;
  Reap(process, false);
  std::lock_guard<std::mutex> hold(process.lock);
  *exitCode = process.ended ? process.exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  HandleObject* object = nullptr;
  bool lastReference = false;
  {
    std::lock_guard<std::mutex> hold(handleTableLock);
    for (auto it = liveHandles.begin(); it != liveHandles.end(); ++it) {
      if (*it == handle) {
        object = *it;
        liveHandles.erase(it);
        lastReference = --object->process->references == 0;
        break;
      }
    }
  }
  if (!object) {
    if (platform::detail::CloseFileHandle(handle) || platform::detail::CloseRegisteredHandle(handle)) return TRUE;
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (lastReference) {
    // A process nobody holds any more is reaped now if it has ended; one still running
    // is left to run on, as on Windows.
    Reap(*object->process, false);
    delete object->process;
  }
  delete object;
  return TRUE;
}
