/* A DLL planted beside a program under the name of a system DLL: when a process loads it,
 * its DllMain appends one line to the file that KP_PLANTED_DLL_MARKER names (a Windows
 * path): the path it was loaded from. It exports nothing and does nothing else, so a
 * program that gets it in place of the system's DLL shows it only through that file. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH];
  const DWORD markerLength = GetEnvironmentVariableW(L"KP_PLANTED_DLL_MARKER", marker, MAX_PATH);
  if (markerLength == 0 || markerLength >= MAX_PATH) return TRUE;
  wchar_t self[MAX_PATH];
  const DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
  char line[3 * MAX_PATH + 2];
  int lineLength = WideCharToMultiByte(CP_UTF8, 0, self, (int)selfLength, line, 3 * MAX_PATH, NULL, NULL);
  if (lineLength < 0) lineLength = 0;
  line[lineLength++] = '\n';
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line, (DWORD)lineLength, &written, NULL);
    CloseHandle(file);
  }
  return TRUE;
}
