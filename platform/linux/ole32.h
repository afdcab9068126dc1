// COM services of the Linux layer: start and stop (nothing to do here), task memory.
#pragma once

#include "platform/linux/wintypes.h"

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
