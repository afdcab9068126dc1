// UTF-8 <-> wide text (wchar_t holds whole code points here).
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at `at`; advances `at`. Returns nothing for a
// malformed sequence (stray continuation byte, cut sequence, overlong form, surrogate,
// value above U+10FFFF), after which `at` points past the offending lead byte.
std::optional<char32_t> DecodeOne(const unsigned char* bytes, size_t length, size_t& at) {
  unsigned char lead = bytes[at++];
  if (lead < 0x80) return lead;
  int extra;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC0 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte where a character must begin, or 0xF8..0xFF
  }
  for (int i = 0; i < extra; ++i) {
    if (at >= length || (bytes[at] & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (bytes[at++] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

void EncodeOne(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool ValidCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Copies `result` into the caller's buffer by the Windows rules: a zero-sized buffer
// asks for the length; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
template <typename Out, typename Result>
int Deliver(const Result& result, Out* dest, int destLength) {
  if (destLength == 0) return static_cast<int>(result.size());
  if (!dest || destLength < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (result.size() > static_cast<size_t>(destLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < result.size(); ++i) dest[i] = static_cast<Out>(result[i]);
  return static_cast<int>(result.size());
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest, int destLength) {
  if (codePage != CP_UTF8 || !source || sourceLength == 0 || sourceLength < -1 ||
      (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  std::wstring result;
  result.reserve(length);
  for (size_t at = 0; at < length;) {
    auto c = DecodeOne(bytes, length, at);
    if (!c) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      result.push_back(static_cast<wchar_t>(kReplacement));
      continue;
    }
    result.push_back(static_cast<wchar_t>(*c));
  }
  return Deliver(result, dest, destLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR dest, int destLength,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  // For CP_UTF8 Windows insists that the default-character arguments are null.
  if (codePage != CP_UTF8 || !source || sourceLength == 0 || sourceLength < -1 || defaultChar || usedDefaultChar ||
      (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = sourceLength == -1 ? std::wcslen(source) + 1 : static_cast<size_t>(sourceLength);
  std::string result;
  result.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<char32_t>(source[i]);
    if (!ValidCodePoint(c)) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
    }
    EncodeOne(c, result);
  }
  return Deliver(result, dest, destLength);
}

namespace platform::detail {

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    EncodeOne(ValidCodePoint(c) ? c : kReplacement, out);
  }
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    auto c = DecodeOne(bytes, text.size(), at);
    out.push_back(static_cast<wchar_t>(c ? *c : kReplacement));
  }
  return out;
}

}  // namespace platform::detail
