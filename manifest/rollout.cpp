#include "manifest/rollout.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "manifest/sha1.h"
#include "platform/win32.h"

ReleaseVersion ReadReleaseVersion(const std::string& versionText) {
  std::istringstream stream(versionText);
  stream.imbue(std::locale::classic());
  ReleaseVersion version;
  char separator = 0;
  // Each extraction skips the white space before it; an int32 extraction fails on a
  // missing digit and on overflow.
  if (!(stream >> version.major) || !(stream >> separator) || !(stream >> version.minor))
    throw std::invalid_argument("Invalid semver format!");
  return version;
}

std::string ReadMachineGuid() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key) != 0)
    throw std::runtime_error("Failed to open registry key for MachineGuid.");
  // 520 UTF-16 units, but a size of 520 bytes: at most 260 units, terminator included, are
  // written, so the text is always followed by a zero unit.
  WCHAR buffer[520] = {};
  DWORD size = 520;
  DWORD type = 0;
  const LSTATUS query = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (query != 0) throw std::runtime_error("Failed to query MachineGuid.");

  int units = 0;
  while (buffer[units] != 0) ++units;
  if (units == 0) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, buffer, units, nullptr, 0, nullptr, nullptr);
  if (length <= 0) throw std::runtime_error("Failed to convert MachineGuid.");
  std::string text(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, buffer, units, text.data(), length, nullptr, nullptr) != length)
    throw std::runtime_error("Failed to convert MachineGuid.");
  return text;
}

std::string RolloutDigestInput(const std::string& guidText, const ReleaseVersion& version) {
  return guidText + std::to_string(version.major) + std::to_string(version.minor);
}

uint32_t RolloutValue(const std::string& digestInput) {
  Sha1 sha;
  sha.Update(digestInput);
  return static_cast<uint32_t>(std::stoul(sha.Final().substr(0, 8), nullptr, 16));
}

bool TakesLatestBuild(double percentage, uint32_t rolloutValue) {
  const double threshold = (percentage / 100.0) * 4294967295.0;
  return threshold > static_cast<double>(rolloutValue);
}
