// Known folders: the 64-bit program-files folder of the Wine prefix.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string WinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix && *prefix) return prefix;
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + "/.wine";
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  if (id != FOLDERID_ProgramFilesX64) return E_INVALIDARG;
  const std::string prefix = WinePrefix();
  if (prefix.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string folder = prefix;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/drive_c/Program Files";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring wide = platform::detail::FromUtf8(folder);
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
  *path = copy;
  return S_OK;
}
