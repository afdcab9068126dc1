// Helpers shared by the layer's own sources (never by the installer's code).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/wintypes.h"

namespace platform::detail {

// Lenient conversions for the layer's own use (paths, X11 texts, stderr): malformed
// input becomes U+FFFD instead of failing.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// The Win32 error code that matches an errno value (ENOENT -> ERROR_FILE_NOT_FOUND...).
DWORD Win32ErrorFromErrno(int error);

// The CommandLineToArgvW rules; `firstIsProgram` applies the program-name rule to the
// first token. An empty or blank-only line gives no arguments.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line, bool firstIsProgram);

// File handles of CreateFileW: the descriptor behind one (-1 when the handle is not a
// file handle), and its release (false when it is not one; CloseHandle asks here for
// handles that are not its own).
int FileDescriptorOf(HANDLE handle);
bool CloseFileHandle(HANDLE handle);

// Handles of kinds that other areas of the layer make (named mutexes): their maker
// registers how to close them before it hands out the first one, and CloseHandle asks
// here for handles that are neither its own nor file handles. A release returns false
// for a handle that is not of its kind.
using HandleRelease = bool (*)(HANDLE handle);
void RegisterHandleRelease(HandleRelease release);
bool CloseRegisteredHandle(HANDLE handle);  // false when no registered kind knows it

// True when the file starts like a Windows image: "MZ", and "PE\0\0" where the DOS
// header's e_lfanew points. CreateProcessW and ShellExecuteW start such files through wine.
bool IsPeImage(const std::string& file);

// The program a name without '/' runs, searched on PATH as execvp does: the first entry
// where the name is an executable regular file (an empty entry is the current folder);
// empty when none is.
std::string FindOnPath(const std::string& name);

// Full path of the running executable (/proc/self/exe), empty when it cannot be read.
std::string ExecutablePath();

}  // namespace platform::detail
