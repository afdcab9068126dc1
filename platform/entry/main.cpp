// The process entry on Linux: makes the Windows command line from argv and hands the
// part after the program name to wWinMain, whose result becomes the exit status.
// Once the program has a window, SIGTERM, SIGINT and SIGHUP ask its windows to close, as
// a user closing them would, instead of ending the process where it stands.
#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/path.hpp>
#include <locale>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/user32/close_signals.h"
#include "platform/win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

namespace {

// Quotes one argument so that the CommandLineToArgvW rules give it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(slashes, L'\\');
      out.push_back(c);
    }
    slashes = 0;
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Wide paths convert as UTF-8 whatever the environment's locale.
  boost::filesystem::path::imbue(std::locale(std::locale(), new boost::filesystem::detail::utf8_codecvt_facet));

  platform::detail::InstallCloseSignals();

  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(L' ');
    line += QuoteArgument(platform::detail::FromUtf8(argv[i]));
  }
  return wWinMain(GetModuleHandleW(nullptr), nullptr, line.data(), SW_SHOWNORMAL);
}
