// WinVerifyTrust for files: reads the file and hands it to the Authenticode check.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/src/base/layer_util.h"
#include "platform/src/wintrust/authenticode.h"
#include "platform/win32.h"

namespace {

// What WTD_STATEACTION_VERIFY leaves behind until WTD_STATEACTION_CLOSE.
struct VerifyState {
  LONG result;
};

// The image digest reads the mapped file once from start to end: the pages it has read
// are dropped from memory (the mapping is private and never written, so they would
// only be read again from the file).
void ReleaseHashedPages(const uint8_t* begin, size_t length) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + length) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

LONG FileError(int error) { return HRESULT_FROM_WIN32(platform::detail::Win32ErrorFromErrno(error)); }

LONG VerifyFile(LPCWSTR path) {
  if (!path) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  const std::string file = platform::detail::ToUtf8(path);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return FileError(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  const size_t size = static_cast<size_t>(info.st_size);
  if (size == 0) {
    ::close(fd);
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int error = errno;
  ::close(fd);
  if (view == MAP_FAILED) return FileError(error);
  LONG result = platform::detail::VerifyAuthenticode(static_cast<const uint8_t*>(view), size, ReleaseHashedPages);
  ::munmap(view, size);
  return result;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* actionId, LPVOID data) {
  const GUID genericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  if (!actionId || *actionId != genericVerify) return TRUST_E_PROVIDER_UNKNOWN;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!trust || trust->cbStruct < sizeof(WINTRUST_DATA)) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    delete static_cast<VerifyState*>(trust->hWVTStateData);
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile ||
      trust->pFile->cbStruct < sizeof(WINTRUST_FILE_INFO))
    return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

  const LONG result = VerifyFile(trust->pFile->pcwszFilePath);
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    trust->hWVTStateData = new VerifyState{result};
  }
  return result;
}
