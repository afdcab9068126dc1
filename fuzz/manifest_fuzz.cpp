// libFuzzer target: any bytes as a release manifest. SelectDownloadUrl must raise nothing
// and give either no URL or the host, a slash and one escaped path segment.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "manifest/select_download_url.h"
#include "platform/testing/debug_output.h"
#include "platform/testing/machine_id.h"

namespace {

const std::string kHost = "https://releases.example.com";

// What an escaped segment may hold: printable ASCII but the characters escaping replaces.
bool IsEscapedSegment(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"#&/<>?[\\]^`{|}", c)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One fixed machine, whatever this one's /etc/machine-id, and the log kept off stderr.
  platform::testing::SetMachineIdSource(
      platform::testing::MachineIdSource::Value("4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7"));
  platform::testing::SetDebugOutputListener([](const std::wstring&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream manifest(std::string(reinterpret_cast<const char*>(data), size));
  const std::string url = SelectDownloadUrl(manifest, kHost);
  if (url.empty()) return 0;
  const std::string prefix = kHost + "/";
  if (url.compare(0, prefix.size(), prefix) != 0 || !IsEscapedSegment(url.substr(prefix.size()))) __builtin_trap();
  return 0;
}
