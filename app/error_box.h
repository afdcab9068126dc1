// The installer's one kind of error box, and the support page every error text names.
#pragma once

#include <string>

#include "kp_config.h"
#include "platform/win32.h"

// The support page address, built in at configure time (KP_SUPPORT_URL).
inline const wchar_t* SupportPageAddress() { return KP_SUPPORT_URL; }

// An error box with no owner window, the caption "Kivrel Peskor Installer", the error
// icon and the single OK button. Blocks the calling thread until the user closes it.
inline void ShowErrorBox(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), L"Kivrel Peskor Installer", MB_OK | MB_ICONERROR);
}
