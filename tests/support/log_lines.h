// The installer's log lines as its debug output carries them, for comparing captured
// lines with.
#pragma once

#include <string>

namespace kp_test {

inline std::wstring InfoLine(const std::wstring& text) { return L"Kivrel Peskor Installer [INFO] " + text + L"\n"; }
inline std::wstring ErrorLine(const std::wstring& text) { return L"Kivrel Peskor Installer [ERROR] " + text + L"\n"; }

}  // namespace kp_test
