// File handles: CreateFileW for reading an existing file, and the table that CloseHandle
// and the trust check reach the descriptors through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/base/layer_util.h"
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

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE templateFile) {
  if (!fileName || desiredAccess != GENERIC_READ || creationDisposition != OPEN_EXISTING || templateFile)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = platform::detail::ToUtf8(fileName);
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    DWORD error = platform::detail::Win32ErrorFromErrno(errno);
    // As on Windows, a missing folder on the way is "path not found".
    if (errno == ENOENT) {
      const size_t slash = path.find_last_of('/');
      struct stat folder {};
      if (slash != std::string::npos && slash > 0 &&
          (::stat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
        error = ERROR_PATH_NOT_FOUND;
    }
    return Fail(error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  auto* object = new FileObject{fd};
  {
    std::lock_guard<std::mutex> hold(fileTableLock);
    liveFiles.push_back(object);
  }
  SetLastError(ERROR_SUCCESS);
  return object;
}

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
