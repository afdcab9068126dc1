// Kernel services of the Linux layer: last error, debugger output, UTF-8 conversion,
// threads and sleeping, local memory, the DLL search order, named mutexes, files and
// folders, and the module's own path.
#pragma once

#include <string>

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

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
// Linux loads no DLLs: the search order it would set has nothing to apply to. Returns TRUE.
BOOL SetDefaultDllDirectories(DWORD directoryFlags);

// A named mutex is a per-user lock: flock on a file in $XDG_RUNTIME_DIR (else a per-uid
// file in the temporary directory) named after the mutex. The creator holds it until the
// last handle this process has to it is closed (CloseHandle), or the process ends. When
// another process (or an earlier call) holds it, the call still gives a handle and the
// last error is ERROR_ALREADY_EXISTS; a handle to a name another process holds does not
// keep the name once that process lets it go. A null name gives a private mutex.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// Two uses, no template (every other access or disposition fails with
// ERROR_INVALID_PARAMETER):
// - GENERIC_READ with OPEN_EXISTING opens an existing file for reading; a folder gives
//   ERROR_ACCESS_DENIED.
// - GENERIC_WRITE with CREATE_NEW makes a new file for writing (mode 0666 less the umask):
//   when anything is at the path already, a link included (dangling or not, and never
//   followed), it fails with ERROR_FILE_EXISTS, as on Windows.
// The handle holds an open descriptor of the file until CloseHandle. The share mode is
// accepted but not enforced: Linux has no sharing modes, so other processes may still
// write, rename or delete the file. The security attributes are not used. Failures
// return INVALID_HANDLE_VALUE with the Windows code in GetLastError.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Asynchronous writes are not supported: only a null OVERLAPPED is accepted.
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// Writes the whole block to a file handle of CreateFileW (retrying short writes, as a
// synchronous write on Windows completes in full or fails); `bytesWritten` receives what
// was written. A full disk fails with ERROR_DISK_FULL; a handle that is not a file handle
// with ERROR_INVALID_HANDLE; an overlapped write with ERROR_INVALID_PARAMETER.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);

// Makes one folder. Without security attributes, or with attributes that hold no
// descriptor, it has the default mode, 0777 less the umask. A security descriptor
// (self-relative, as ConvertStringSecurityDescriptorToSecurityDescriptorW makes it; see
// security.h for the SIDs) becomes the folder's mode, as far as a mode can hold it:
// - its owner, when it names one, must be the process's user, or for root also
//   Administrators or SYSTEM: else ERROR_INVALID_OWNER;
// - no DACL: the default mode; a DACL: the user's bits are the rights its access-allowed
//   ACEs give the process's user (for root also Administrators and SYSTEM), read from
//   FILE_LIST_DIRECTORY, write from FILE_ADD_FILE, execute from FILE_TRAVERSE (each also
//   from FILE_ALL_ACCESS and the matching GENERIC_ rights); group and others get nothing.
//   ACEs that only pass to what is made inside (INHERIT_ONLY_ACE) do not count. An ACE for
//   any other SID, an access-denied ACE, an ACE of another type (auditing, object ACEs) or
//   a null DACL (everyone may do everything) is more than a mode holds: ERROR_NOT_SUPPORTED.
//   Linux folders inherit nothing from their parent, so protected or not the folder holds
//   its own entries only;
// - a descriptor that is not well formed: ERROR_INVALID_SECURITY_DESCR.
// mkdir itself is given the mode, so the folder never exists with wider rights, whatever
// the umask. A path that exists gives ERROR_ALREADY_EXISTS, a missing folder on the way
// ERROR_PATH_NOT_FOUND, as on Windows.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);

namespace platform {

// Not a Windows call: the check that the Linux build's temporary folder needs, and
// Windows does not. Resolves `path` (symbolic links, "." and "..") into `resolved`, then
// looks at that folder and every folder above it: none may let anyone but the running
// user and root rename or replace what it holds, that is each must be owned by the user
// or by root, and writable by group or others only with the sticky bit (like /tmp). The
// first one (from the folder up) that fails is named in `exposed`, and the result is
// ERROR_ACCESS_DENIED. A path that cannot be resolved gives the Windows code of the
// failure. ERROR_SUCCESS otherwise.
DWORD ResolveSafeFolder(const std::string& path, std::string& resolved, std::string& exposed);

}  // namespace platform

// The executable's full path (/proc/self/exe); the layer knows one module, so every
// module handle names it. A buffer too short receives size-1 characters and a
// terminator; the result is then `size` with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
