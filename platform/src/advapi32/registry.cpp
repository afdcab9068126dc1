// The registry, as far as the installer reads it: the machine identity.
#include <cstring>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/testing/machine_id.h"
#include "platform/win32.h"

namespace {

using platform::testing::MachineIdSource;

struct OpenKey {};  // the one key there is; its address is the handle

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
MachineIdSource& Source() {
  static MachineIdSource source;
  return source;
}
std::set<HKEY>& OpenKeys() {
  static std::set<HKEY> keys;
  return keys;
}

bool SameName(LPCWSTR a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  return *a == *b;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A machine-id file holds 32 hexadecimal digits and a line feed (the line feed may be
// missing). Anything else is not an identity. The GUID text is 8-4-4-4-12, lower case.
std::optional<std::wstring> GuidFromMachineIdFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[64];
  // Read no more than a valid file can hold, plus one byte to tell it is longer.
  file.read(buffer, 34);
  content.assign(buffer, static_cast<size_t>(file.gcount()));
  if (content.size() == 33 && content[32] == '\n') content.pop_back();
  if (content.size() != 32) return std::nullopt;
  static const char hex[] = "0123456789abcdef";
  std::wstring guid;
  for (size_t i = 0; i < content.size(); ++i) {
    const int value = HexValue(content[i]);
    if (value < 0) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back(L'-');
    guid.push_back(static_cast<wchar_t>(hex[value]));
  }
  return guid;
}

// The "MachineGuid" value of the current source, or nothing when it is absent.
std::optional<std::wstring> MachineGuid(const MachineIdSource& source) {
  switch (source.kind) {
    case MachineIdSource::Kind::File:
      return GuidFromMachineIdFile(source.text);
    case MachineIdSource::Kind::Value:
      return platform::detail::FromUtf8(source.text);
    case MachineIdSource::Kind::Absent:
    case MachineIdSource::Kind::NoKey:
      break;
  }
  return std::nullopt;
}

// Size of a text and its terminator in bytes of this layer's WCHAR, so that a caller
// that allocates the size reported and reads size / sizeof(WCHAR) characters, as
// Windows code does, always has room for what is written.
DWORD TextSize(const std::wstring& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)); }

}  // namespace

namespace platform::testing {

MachineIdSource SetMachineIdSource(MachineIdSource source) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  MachineIdSource previous = std::move(Source());
  Source() = std::move(source);
  return previous;
}

}  // namespace platform::testing

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  if (desired & ~static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> hold(RegistryLock());
  if (!subKey || !SameName(subKey, L"SOFTWARE\\Microsoft\\Cryptography") ||
      Source().kind == MachineIdSource::Kind::NoKey)
    return ERROR_FILE_NOT_FOUND;
  HKEY handle = reinterpret_cast<HKEY>(new OpenKey());
  OpenKeys().insert(handle);
  *result = handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  MachineIdSource source;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    if (key == HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;  // no values at its top
    if (!OpenKeys().count(key)) return ERROR_INVALID_HANDLE;
    source = Source();
  }
  if (!valueName || !SameName(valueName, L"MachineGuid")) return ERROR_FILE_NOT_FOUND;
  const std::optional<std::wstring> value = MachineGuid(source);
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = REG_SZ;
  const DWORD needed = TextSize(*value);
  if (!dataSize) return ERROR_SUCCESS;
  if (!data) {
    *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (needed > *dataSize) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, value->c_str(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  if (!OpenKeys().erase(key)) return ERROR_INVALID_HANDLE;
  delete reinterpret_cast<OpenKey*>(key);
  return ERROR_SUCCESS;
}
