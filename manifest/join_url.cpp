#include "manifest/join_url.h"

#include <boost/format.hpp>
#include <algorithm>
#include <cstdint>

#include "app/debug_log.h"
#include "platform/win32.h"

std::string JoinUrl(const std::string& host, const std::string& path) {
  char escaped[512] = {};
  DWORD length = 512;  // the whole buffer, terminator included
  const HRESULT result = UrlEscapeA(path.c_str(), escaped, &length, URL_ESCAPE_SEGMENT_ONLY);
  if (result != S_OK) {
    LogError((boost::wformat(L"UrlEscapeA call failed with result 0x%X") % static_cast<uint32_t>(result)).str());
    return std::string();
  }
  return (boost::format("%1%/%2%") % host % std::string(escaped, std::min<DWORD>(length, sizeof escaped - 1))).str();
}
