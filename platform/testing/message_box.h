// Test seam: MessageBoxW calls seen by a test instead of the user.
#pragma once

#include <functional>
#include <string>

#include "platform/win32.h"

namespace platform::testing {

struct MessageBoxCall {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// While a hook is installed, MessageBoxW hands it the call and returns its result;
// nothing is shown or written. An empty hook restores the normal box.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

}  // namespace platform::testing
