// The program's own path.
#include <cwchar>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

DWORD GetModuleFileNameW(HMODULE, LPWSTR fileName, DWORD size) {
  const std::string utf8 = platform::detail::ExecutablePath();
  if (utf8.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::wstring path = platform::detail::FromUtf8(utf8);
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::wmemcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
