// Kernel services of the Linux layer: last error, debugger output, UTF-8 conversion,
// threads and sleeping, local memory.
#pragma once

#include "platform/linux/wintypes.h"

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

DWORD GetLastError();
void SetLastError(DWORD error);

// Hands the string, in one call, to the debug-output listener (stderr as UTF-8 unless
// a test installed its own, see platform/testing/debug_output.h).
void OutputDebugStringW(LPCWSTR text);

// Only CP_UTF8 is supported. A length of -1 means "up to and including the NUL".
// With MB_ERR_INVALID_CHARS (or WC_ERR_INVALID_CHARS) malformed input fails with
// ERROR_NO_UNICODE_TRANSLATION; without it, each bad byte becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest, int destLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR dest, int destLength,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

void Sleep(DWORD milliseconds);
// A small, stable, non-zero id for the calling thread, unique within the process.
DWORD GetCurrentThreadId();

HLOCAL LocalFree(HLOCAL memory);
