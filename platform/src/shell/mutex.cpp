// Named mutexes as per-user file locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/base/layer_util.h"
#include "platform/win32.h"

namespace {

// Every mutex object lives until the process ends, as does each lock it holds.
struct MutexObject {
  int fd;
};

std::mutex objectsLock;
std::vector<MutexObject*>& Objects() {
  static auto* objects = new std::vector<MutexObject*>();
  return *objects;
}

HANDLE Keep(int fd) {
  auto* object = new MutexObject{fd};
  std::lock_guard<std::mutex> hold(objectsLock);
  Objects().push_back(object);
  return object;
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
  if (!name || *name == L'\0') {
    SetLastError(ERROR_SUCCESS);
    return Keep(-1);
  }
  const std::string path = LockFilePath(name);
  if (path.empty()) {
    // Like a mutex that cannot be made on Windows: no handle, and the name is not taken.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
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
      // Someone holds it: like Windows, hand out a handle to the existing mutex.
      HANDLE handle = Keep(-1);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    SetLastError(platform::detail::Win32ErrorFromErrno(error));
    return nullptr;
  }
  HANDLE handle = Keep(fd);
  SetLastError(ERROR_SUCCESS);
  return handle;
}
