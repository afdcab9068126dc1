// UrlEscapeA for one path segment.
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

bool EscapedInSegment(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  return std::strchr("\"#&/<>?[\\]^`{|}", c) != nullptr;
}

}  // namespace

HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, DWORD* escapedLength, DWORD flags) {
  if (!url || !escapedLength || flags != URL_ESCAPE_SEGMENT_ONLY) return E_INVALIDARG;
  static const char hex[] = "0123456789ABCDEF";
  std::string result;
  for (const char* p = url; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (EscapedInSegment(c)) {
      result.push_back('%');
      result.push_back(hex[c >> 4]);
      result.push_back(hex[c & 15]);
    } else {
      result.push_back(static_cast<char>(c));
    }
  }
  const size_t needed = result.size() + 1;
  if (needed > *escapedLength) {
    *escapedLength = static_cast<DWORD>(needed);
    return E_POINTER;
  }
  if (!escaped) return E_INVALIDARG;
  std::memcpy(escaped, result.c_str(), needed);
  *escapedLength = static_cast<DWORD>(result.size());
  return S_OK;
}
