// MessageBoxW without a display: the caption and text go to stderr, and the call
// returns IDOK at once.
#include <unistd.h>

#include <mutex>

#include "platform/src/base/layer_util.h"
#include "platform/testing/message_box.h"
#include "platform/win32.h"

namespace {
std::mutex hookLock;
platform::testing::MessageBoxHook hook;
}  // namespace

namespace platform::testing {
MessageBoxHook SetMessageBoxHook(MessageBoxHook next) {
  std::lock_guard<std::mutex> hold(hookLock);
  MessageBoxHook previous = std::move(hook);
  hook = std::move(next);
  return previous;
}
}  // namespace platform::testing

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::testing::MessageBoxCall call{owner, text ? text : L"", caption ? caption : L"Error", type};
  platform::testing::MessageBoxHook current;
  {
    std::lock_guard<std::mutex> hold(hookLock);
    current = hook;
  }
  if (current) return current(call);

  std::string line = "MessageBox [" + platform::detail::ToUtf8(call.caption) + "] " + platform::detail::ToUtf8(call.text) + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  return IDOK;
}
