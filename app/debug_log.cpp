#include "app/debug_log.h"

#include <mutex>
#include <vector>

basic_dostream<wchar_t> DebugOut;

namespace {

// Held from the caption to the flush, so lines of the two threads never interleave.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

void WriteLine(const wchar_t* tag, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(LogLock());
  DebugOut.clear();  // a line dropped for want of memory must not silence the ones after it
  DebugOut << L"Kivrel Peskor Installer" << tag << text << std::endl;
}

}  // namespace

void LogInfo(const std::wstring& text) { WriteLine(L" [INFO] ", text); }

void LogError(const std::wstring& text) { WriteLine(L" [ERROR] ", text); }

std::wstring Utf8ToWide(const std::string& utf8, const std::wstring& fallback) {
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return fallback;
  std::vector<wchar_t> wide(static_cast<size_t>(needed));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) != needed)
    return fallback;
  return std::wstring(wide.data(), wide.size());
}
