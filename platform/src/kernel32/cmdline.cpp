// Command-line splitting by the Windows rules (for CreateProcessW, ShellExecuteW and
// CommandLineToArgvW).
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

namespace platform::detail {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line, bool firstIsProgram) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();

  if (firstIsProgram && n > 0) {
    // The program name knows no backslash rules: a quoted name runs to the next quote,
    // an unquoted one to the next blank. A leading blank makes it empty.
    std::wstring program;
    if (line[0] == L'"') {
      size_t close = line.find(L'"', 1);
      size_t end = close == std::wstring_view::npos ? n : close;
      program.assign(line.substr(1, end - 1));
      i = close == std::wstring_view::npos ? n : close + 1;
    } else {
      while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
    }
    args.push_back(std::move(program));
  }

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (!quoted && IsBlank(c)) break;
      if (c == L'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        if (i < n && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg.push_back(L'"');
            ++i;
          }
          // An even count leaves the quote to the quote rules below.
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg.push_back(L'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace platform::detail
