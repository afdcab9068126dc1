// Last error, debugger output, threads, sleeping and local memory.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <thread>

#include "platform/src/kernel32/layer_util.h"
#include "platform/testing/debug_output.h"
#include "platform/win32.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// The listener and its lock are never destroyed: a static object's destructor may still
// write to the debugger output at exit (the log stream sends what it holds), whatever the
// order in which the objects of the program are destroyed.
struct ListenerSlot {
  std::mutex lock;
  platform::testing::DebugOutputListener listener;
};

ListenerSlot& Listener() {
  static ListenerSlot* const slot = new ListenerSlot();
  return *slot;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

void OutputDebugStringW(LPCWSTR text) {
  std::wstring copy = text ? std::wstring(text) : std::wstring();
  platform::testing::DebugOutputListener current;
  {
    ListenerSlot& slot = Listener();
    std::lock_guard<std::mutex> hold(slot.lock);
    current = slot.listener;
  }
  if (current) {
    current(copy);
    return;
  }
  // One write per string, so lines from several threads or processes never mix.
  WriteAll(STDERR_FILENO, platform::detail::ToUtf8(copy));
}

namespace platform::testing {
DebugOutputListener SetDebugOutputListener(DebugOutputListener next) {
  ListenerSlot& slot = Listener();
  std::lock_guard<std::mutex> hold(slot.lock);
  DebugOutputListener previous = std::move(slot.listener);
  slot.listener = std::move(next);
  return previous;
}
}  // namespace platform::testing

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local DWORD id = next.fetch_add(1);
  return id;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

BOOL SetDefaultDllDirectories(DWORD) { return TRUE; }

namespace platform::detail {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return std::string();
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace platform::detail
