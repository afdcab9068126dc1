// The installer's diagnostic channel: a wide stream whose buffer hands every finished
// line to the debugger output, and the two writers that put one tagged line on it.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "platform/win32.h"

// A string buffer that sends its whole content to the debugger output on every sync.
template <class CharT, class Traits = std::char_traits<CharT>>
class basic_debugbuf : public std::basic_stringbuf<CharT, Traits> {
 public:
  ~basic_debugbuf() override { sync(); }

 protected:
  int sync() override {
    const std::basic_string<CharT, Traits> text = this->str();
    OutputDebugStringW(text.c_str());
    this->str(std::basic_string<CharT, Traits>());
    return 0;
  }
};

// An output stream that owns a basic_debugbuf.
template <class CharT, class Traits = std::char_traits<CharT>>
class basic_dostream : public std::basic_ostream<CharT, Traits> {
 public:
  basic_dostream() : std::basic_ostream<CharT, Traits>(new basic_debugbuf<CharT, Traits>()) {}
  ~basic_dostream() override { delete this->rdbuf(); }
};

// The one debug stream. Only LogInfo and LogError write to it.
extern basic_dostream<wchar_t> DebugOut;

// One whole line: "Kivrel Peskor Installer [INFO] " or " [ERROR] ", the text, a line feed,
// reaching OutputDebugStringW in a single call, whichever thread writes it. The text's
// control characters (below U+0020, and U+007F) and U+2028 and U+2029 are written
// escaped: "\t", "\n", "\r", "\xHH" (two lower-case hex digits) for the other controls,
// "\u2028" and "\u2029"; every other character, a backslash included, as it is.
void LogInfo(const std::wstring& text);
void LogError(const std::wstring& text);

// UTF-8 to wide text; malformed input (a stray continuation byte, a cut sequence, a value
// above U+10FFFF) gives `fallback` in full, never a partial result.
std::wstring Utf8ToWide(const std::string& utf8, const std::wstring& fallback);
