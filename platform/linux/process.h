// Linux layer: process creation, waiting, exit codes and handles.
#pragma once

#include "platform/linux/wintypes.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFFu

// Starts a program. The command line is split by the CommandLineToArgvW rules; the first
// token (or applicationName, when given) names the program, searched on PATH when it
// holds no '/'. The program runs directly, without a shell, in currentDirectory (or the
// caller's folder when null); a Windows (PE) image runs as "wine <program> <args...>"
// when wine is on PATH. The environment argument must be null (the caller's own is
// passed on); without inheritHandles the program gets no descriptor of the caller's
// beyond stdin, stdout and stderr.
// Failures return FALSE with the Windows code in GetLastError: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY
// (a missing working folder), ...
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// Waits for a process (or its main thread) to end: WAIT_OBJECT_0 once it has ended,
// WAIT_TIMEOUT when the time ran out first, WAIT_FAILED for a handle that is not one.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// The exit status of an ended process (8 bits on Linux; a process ended by a signal
// gives 128 plus the signal number), STILL_ACTIVE while it runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Releases a process, thread, file (CreateFileW) or mutex (CreateMutexW) handle. FALSE
// with ERROR_INVALID_HANDLE for anything else.
BOOL CloseHandle(HANDLE handle);
