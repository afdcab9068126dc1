// A program that keeps a debug-output listener installed until it has ended: it logs one
// line and returns, so the log stream's exit-time flush reaches the listener while the
// program's static objects are being destroyed. It prints every string the listener gets.
#include <cstdio>
#include <string>

#include "app/debug_log.h"
#include "platform/testing/debug_output.h"

int main() {
  // A capture too large for the callable's inline storage: the listener lives on the heap,
  // so reaching it after it was destroyed is a use after free that AddressSanitizer sees.
  const std::string prefix = std::string(64, '-') + " listener got ";
  platform::testing::SetDebugOutputListener([prefix](const std::wstring& text) {
    std::fprintf(stderr, "%s%zu characters: \"%ls\"\n", prefix.substr(64).c_str(), text.size(), text.c_str());
  });
  LogInfo(L"last line before exit");
  return 0;
}
