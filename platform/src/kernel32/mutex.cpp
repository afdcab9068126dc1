// Named mutexes as per-user file locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

// A name this process holds: the locked file. Every handle that CreateMutexW gives for
// the name while it is held refers to it, and the lock goes with the last of them, as
// Windows lets a named mutex's name go when its last handle is closed.
struct HeldName {
  std::string path;
  int fd;
  int handles;
  pid_t holder;
};

// One handle of CreateMutexW: the name it holds, or none (a mutex without a name, or a
// name that another process holds).
struct MutexHandle {
  HeldName* held;
};

// Both tables outlive every static object, since handles may still be open at exit.
std::mutex tableLock;
std::vector<MutexHandle*>& Handles() {
  static auto* handles = new std::vector<MutexHandle*>();
  return *handles;
}
std::vector<HeldName*>& HeldNames() {
  static auto* names = new std::vector<HeldName*>();
  return *names;
}

// CloseHandle's part for mutex handles; false for any other handle.
bool CloseMutexHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto& handles = Handles();
  const auto it = std::find(handles.begin(), handles.end(), handle);
  if (it == handles.end()) return false;
  MutexHandle* closed = *it;
  handles.erase(it);
  if (closed->held && --closed->held->handles == 0) {
    auto& names = HeldNames();
    names.erase(std::find(names.begin(), names.end(), closed->held));
    ::close(closed->held->fd);  // lets the lock go
    delete closed->held;
  }
  delete closed;
  return true;
}

// A new handle to `held` (may be null); the table lock is held.
HANDLE NewHandle(HeldName* held) {
  static std::once_flag registered;
  std::call_once(registered, [] { platform::detail::RegisterHandleRelease(CloseMutexHandle); });
  if (held) ++held->handles;
  auto* handle = new MutexHandle{held};
  Handles().push_back(handle);
  return handle;
}

// The name held here at `path`. A process forked from the holder inherits the table but
// is another process: it meets the name through the lock, as every other process does.
HeldName* HeldNameAt(const std::string& path) {
  for (HeldName* held : HeldNames())
    if (held->path == path && held->holder == ::getpid()) return held;
  return nullptr;
}

bool IsOwnDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The name as a file-name part: letters, digits, '-' and '_' stay, every other byte of
// its UTF-8 form becomes %XX, so distinct names never share a file.
std::string EncodeName(std::wstring_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : platform::detail::ToUtf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Without XDG_RUNTIME_DIR the locks live in one folder per user at a fixed place, so
// every run of a user meets the same lock whatever its TMPDIR says. The folder sits in
// the shared /tmp, so it counts only when it is a real folder of ours that nobody else
// may write to.
std::string FallbackLockFolder() {
  const std::string folder = "/tmp/kp-mutex-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return {};
  }
  return folder;
}

// The lock file of a name; empty when there is no place for it.
std::string LockFilePath(std::wstring_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && IsOwnDirectory(runtime)) return std::string(runtime) + "/kp-mutex-" + EncodeName(name) + ".lock";
  const std::string folder = FallbackLockFolder();
  if (folder.empty()) return {};
  return folder + "/kp-mutex-" + EncodeName(name) + ".lock";
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  std::lock_guard<std::mutex> hold(tableLock);
  if (!name || *name == L'\0') {
    SetLastError(ERROR_SUCCESS);
    return NewHandle(nullptr);
  }
  const std::string path = LockFilePath(name);
  if (path.empty()) {
    // Like a mutex that cannot be made on Windows: no handle, and the name is not taken.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (HeldName* held = HeldNameAt(path)) {
    // Held here already: another handle to the same mutex.
    HANDLE handle = NewHandle(held);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  // O_NOFOLLOW and the owner test keep another user's file (or a planted link in a
  // shared temporary folder) from standing in for ours.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(platform::detail::Win32ErrorFromErrno(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      // Another process holds it: like Windows, hand out a handle to the existing mutex
      // (one that does not keep the name once that process lets it go).
      HANDLE handle = NewHandle(nullptr);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    SetLastError(platform::detail::Win32ErrorFromErrno(error));
    return nullptr;
  }
  auto* held = new HeldName{path, fd, 0, ::getpid()};
  HeldNames().push_back(held);
  HANDLE handle = NewHandle(held);
  SetLastError(ERROR_SUCCESS);
  return handle;
}
