// Files and folders: CreateFileW for reading an existing file or making a new one,
// WriteFile, CreateDirectoryW, the table that CloseHandle and the trust check reach the
// descriptors through, and the safety check of the temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/kernel32/security_descriptor.h"
#include "platform/win32.h"

namespace {

struct FileObject {
  int fd;
};

std::mutex fileTableLock;
std::vector<FileObject*> liveFiles;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace {

// As on Windows, a missing folder on the way is "path not found", a missing last element
// "file not found".
DWORD MissingError(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  struct stat folder {};
  if (slash != std::string::npos && slash > 0 &&
      (::stat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
    return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

HANDLE Keep(int fd) {
  auto* object = new FileObject{fd};
  {
    std::lock_guard<std::mutex> hold(fileTableLock);
    liveFiles.push_back(object);
  }
  SetLastError(ERROR_SUCCESS);
  return object;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE templateFile) {
  const bool read = desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING;
  const bool create = desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_NEW;
  if (!fileName || !(read || create) || templateFile) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = platform::detail::ToUtf8(fileName);
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  // A new file is made only where nothing is: O_EXCL fails on anything there, a link
  // included, which it never follows (nor does O_NOFOLLOW).
  const int flags = read ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return Fail(MissingError(path));
    if (create && errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    return Fail(platform::detail::Win32ErrorFromErrno(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  return Keep(fd);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (overlapped || (!buffer && bytesToWrite > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int fd = platform::detail::FileDescriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    const ssize_t n = ::write(fd, bytes + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      SetLastError(n == 0 ? ERROR_DISK_FULL : platform::detail::Win32ErrorFromErrno(errno));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The mode a folder made with `descriptor` gets (the rules are CreateDirectoryW's, in
// kernel32.h), or the Windows code of why a mode cannot hold it. A null DACL (present,
// with no ACL) lets everyone in and an ACE of another type (auditing, object ACEs) means
// nothing to a mode: both are more than it holds, as another user's ACE is.
DWORD ModeFromDescriptor(const void* descriptor, mode_t& mode) {
  using namespace platform::detail;
  const auto read = ReadSecurityDescriptor(descriptor, SIZE_MAX);
  if (!read) return ERROR_INVALID_SECURITY_DESCR;
  const uid_t user = ::geteuid();
  const auto isUser = [user](const Sid& sid) {
    return sid == UnixUserSid(user) || (user == 0 && (sid == AdministratorsSid() || sid == SystemSid()));
  };
  if (read->owner && !isUser(*read->owner)) return ERROR_INVALID_OWNER;
  if (!read->daclPresent) {
    mode = 0777;
    return ERROR_SUCCESS;
  }
  // A null DACL lets everyone do everything: more than the user's bits.
  if (read->nullDacl) return ERROR_NOT_SUPPORTED;
  mode = 0;
  for (const Ace& ace : read->dacl) {
    if (ace.flags & kAceInheritOnly) continue;  // only for what is made inside
    if (ace.type != kAceAccessAllowed || !isUser(ace.sid)) return ERROR_NOT_SUPPORTED;
    if (ace.mask & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL)) mode |= S_IRUSR;
    if (ace.mask & (FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL)) mode |= S_IWUSR;
    if (ace.mask & (FILE_TRAVERSE | GENERIC_EXECUTE | GENERIC_ALL)) mode |= S_IXUSR;
  }
  return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
  const std::string path = pathName ? platform::detail::ToUtf8(pathName) : std::string();
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  mode_t mode = 0777;
  if (securityAttributes && securityAttributes->lpSecurityDescriptor) {
    const DWORD error = ModeFromDescriptor(securityAttributes->lpSecurityDescriptor, mode);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
  }
  // The mode is given to mkdir itself: the folder never exists with wider rights.
  if (::mkdir(path.c_str(), mode) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::detail::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {

DWORD ResolveSafeFolder(const std::string& path, std::string& resolved, std::string& exposed) {
  resolved.clear();
  exposed.clear();
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno == ENOENT ? MissingError(path) : detail::Win32ErrorFromErrno(errno);
  resolved = real;
  std::free(real);

  const uid_t user = ::geteuid();
  std::string folder = resolved;
  for (;;) {
    struct stat info {};
    // lstat: once resolved, every element is a real folder; a link found now was put
    // there since, and counts as unsafe.
    if (::lstat(folder.c_str(), &info) != 0) return detail::Win32ErrorFromErrno(errno);
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(info.st_mode) || (info.st_uid != user && info.st_uid != 0) ||
        (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
      exposed = folder;
      return ERROR_ACCESS_DENIED;
    }
    if (folder == "/") return ERROR_SUCCESS;
    const size_t slash = folder.find_last_of('/');
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
}

}  // namespace platform

namespace platform::detail {

int FileDescriptorOf(HANDLE handle) {
  std::lock_guard<std::mutex> hold(fileTableLock);
  for (FileObject* object : liveFiles)
    if (object == handle) return object->fd;
  return -1;
}

bool CloseFileHandle(HANDLE handle) {
  FileObject* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(fileTableLock);
    for (auto it = liveFiles.begin(); it != liveFiles.end(); ++it) {
      if (*it == handle) {
        object = *it;
        liveFiles.erase(it);
        break;
      }
    }
  }
  if (!object) return false;
  ::close(object->fd);
  delete object;
  return true;
}

}  // namespace platform::detail
