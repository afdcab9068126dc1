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
  if (DebugOut << L"Kivrel Peskor Installer" << tag << text) DebugOut << std::endl;
  if (!DebugOut) {
    // The buffer could not grow (memory exhausted): the line is dropped whole. What part
    // of it was buffered goes too, or it would lead the next line; and the stream's state
    // is cleared, or the failure would silence every line after it.
    static_cast<basic_debugbuf<wchar_t>*>(DebugOut.rdbuf())->str(std::wstring());
    DebugOut.clear();
  }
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
