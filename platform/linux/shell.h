// Shell services of the Linux layer: command-line splitting, known folders and opening
// files.
#pragma once

#include "platform/linux/wintypes.h"

// Splits a command line by the Windows rules. The result is one block, freed with
// LocalFree; *count receives the number of elements. An empty line gives one element,
// the executable's full path.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);

#define KF_FLAG_DEFAULT 0x00000000

// {6D809377-6AF0-444B-8957-A3773F02200E}
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFilesX64 = {
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};

// Only FOLDERID_ProgramFilesX64 is known: the Wine prefix's "drive_c/Program Files"
// ($WINEPREFIX, else ~/.wine) when that folder exists. On success *path receives a text
// to be freed with CoTaskMemFree; on failure *path is null and the result is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (E_INVALIDARG for an unknown folder).
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// "open" (or no verb) of a file: a Windows (PE) image runs through wine, any other
// executable file directly; the parameters are split by the CommandLineToArgvW rules.
// The program starts detached (its own session, standard streams on /dev/null) in
// `directory` (the current one when null or empty) and is not waited for. The result is
// greater than 32 on success, else an SE_ERR_* code.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);
