// User interface services of the Linux layer: message boxes, and (from the splash
// window's layer) windows, messages and timers.
#pragma once

#include "platform/linux/wintypes.h"

#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONSTOP MB_ICONERROR
#define IDOK 1

// The caption and text go to stderr; without a display the call returns IDOK at once.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
