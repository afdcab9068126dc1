#include "app/debug_log.h"

#include <mutex>
#include <type_traits>
#include <vector>

basic_dostream<wchar_t> DebugOut;

namespace {

// Held from the caption to the flush, so lines of the two threads never interleave.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// Characters that would end or break the line in a debugger or a terminal showing it, or
// cut it short where the text is taken up to a NUL: the C0 controls, DEL, and the Unicode
// line and paragraph separators.
bool MustBeEscaped(wchar_t c) {
  const auto code = static_cast<std::make_unsigned_t<wchar_t>>(c);
  return code < 0x20 || code == 0x7F || code == 0x2028 || code == 0x2029;
}

void WriteEscaped(std::wostream& out, wchar_t c) {
  const auto code = static_cast<std::make_unsigned_t<wchar_t>>(c);
  switch (code) {
    case L'\t':
      out << L"\\t";
      return;
    case L'\n':
      out << L"\\n";
      return;
    case L'\r':
      out << L"\\r";
      return;
    case 0x2028:
      out << L"\\u2028";
      return;
    case 0x2029:
      out << L"\\u2029";
      return;
    default:
      break;
  }
  static const wchar_t digits[] = L"0123456789abcdef";
  const wchar_t escaped[] = {L'\\', L'x', digits[(code >> 4) & 0xF], digits[code & 0xF]};
  out.write(escaped, 4);
}

// The text as it goes into a line: texts from outside (a signer's name, a path, a
// library's message) may hold any character, so every character that could break the
// line is written as an escape ("\n", "\x1b", "\u2028"), and the line stays one whole
// line. A backslash stays as it is. Runs of other characters are written as they are.
void WriteText(std::wostream& out, const std::wstring& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!MustBeEscaped(text[i])) continue;
    out.write(text.data() + start, static_cast<std::streamsize>(i - start));
    WriteEscaped(out, text[i]);
    start = i + 1;
  }
  out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

void WriteLine(const wchar_t* tag, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(LogLock());
  DebugOut << L"Kivrel Peskor Installer" << tag;
  WriteText(DebugOut, text);
  if (DebugOut) DebugOut << std::endl;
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
