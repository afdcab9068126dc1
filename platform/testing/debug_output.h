// Test seam: where OutputDebugStringW delivers its strings.
#pragma once

#include <functional>
#include <string>

namespace platform::testing {

// Receives each OutputDebugStringW string whole, in the calling thread.
using DebugOutputListener = std::function<void(const std::wstring&)>;

// Installs a listener in place of the default one (stderr, UTF-8, one write per string).
// An empty listener restores the default. Returns the listener that was installed before.
DebugOutputListener SetDebugOutputListener(DebugOutputListener listener);

}  // namespace platform::testing
