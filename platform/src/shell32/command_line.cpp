// CommandLineToArgvW: the Windows splitting rules, as one LocalFree-able block.
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!commandLine || *commandLine == L'\0') {
    args.push_back(platform::detail::FromUtf8(platform::detail::ExecutablePath()));
  } else {
    args = platform::detail::SplitCommandLine(commandLine, true);
  }

  // One block: the pointer table (null-terminated), then the strings.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t k = 0; k < args.size(); ++k) {
    table[k] = text;
    std::wmemcpy(text, args[k].c_str(), args[k].size() + 1);
    text += args[k].size() + 1;
  }
  table[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return table;
}
