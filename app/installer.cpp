#include "app/installer.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <cstdint>

#include "app/debug_log.h"
#include "app/error_box.h"
#include "platform/win32.h"

boost::filesystem::path MakeTempInstallerPath() {
  try {
    const boost::filesystem::path directory = boost::filesystem::temp_directory_path();
    const boost::filesystem::path name = boost::filesystem::unique_path(boost::filesystem::path("%%%%-%%%%-%%%%-%%%%.exe"));
    return directory / name;
  } catch (const boost::filesystem::filesystem_error& error) {
    const uint32_t code = static_cast<uint32_t>(error.code().value());
    LogError((boost::wformat(L"MakeTempInstallerPath: temporary installer path could not be determined - %1%") %
              Utf8ToWide(error.what(), L"(invalid string)"))
                 .str());
    ShowErrorBox((boost::wformat(L"Unable to prepare the installer download (code: %1%), please contact ") % code)
                     .str() +
                 SupportPageAddress());
    return boost::filesystem::path();
  }
}

bool VerifyInstallerSignature(const boost::filesystem::path& installerPath) {
  const std::wstring filePath = installerPath.wstring();

  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = filePath.c_str();
  fileInfo.hFile = nullptr;
  fileInfo.pgKnownSubject = nullptr;

  WINTRUST_DATA trustData = {};
  trustData.cbStruct = sizeof(trustData);
  trustData.pPolicyCallbackData = nullptr;
  trustData.pSIPClientData = nullptr;
  trustData.dwUIChoice = WTD_UI_NONE;
  trustData.fdwRevocationChecks = WTD_REVOKE_NONE;
  trustData.dwUnionChoice = WTD_CHOICE_FILE;
  trustData.pFile = &fileInfo;
  trustData.dwStateAction = WTD_STATEACTION_VERIFY;
  trustData.hWVTStateData = nullptr;
  trustData.pwszURLReference = nullptr;
  trustData.dwUIContext = 0;

  GUID policyGuid = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &policyGuid, &trustData);

  // Release the state the verification kept.
  trustData.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &policyGuid, &trustData);

  if (result == 0) return true;

  const uint32_t code = static_cast<uint32_t>(result);
  LogError((boost::wformat(L"VerifyInstallerSignature: WinVerifyTrust call failed - result is 0x%1$X for file: %2%") %
            code % filePath)
               .str());
  ShowErrorBox((boost::wformat(L"Unable to verify the downloaded installer (code: 0x%1$X), please contact ") % code)
                   .str() +
               SupportPageAddress());
  return false;
}

bool RunProcess(boost::filesystem::path installerPath, std::wstring arguments) {
  STARTUPINFOW startupInfo = {};
  startupInfo.cb = sizeof(startupInfo);
  PROCESS_INFORMATION processInfo = {};

  std::wstring commandLine =
      (boost::wformat(L"%1% %2%") % (L"\"" + installerPath.wstring() + L"\"") % arguments).str();
  const std::wstring workingDirectory = installerPath.parent_path().wstring();

  // A bare file name has no folder of its own: it then runs in the caller's folder.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startupInfo, &processInfo)) {
    const uint32_t error = GetLastError();
    LogError((boost::wformat(L"RunProcess: CreateProcess call failed - last error code is %1% with command: %2%") %
              error % commandLine)
                 .str());
    ShowErrorBox((boost::wformat(L"Unable to launch installer (code: %1%), please contact ") % error).str() +
                 SupportPageAddress());
    return false;
  }

  WaitForSingleObject(processInfo.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(processInfo.hProcess, &exitCode);
  if (exitCode != 0) {
    const uint32_t code = exitCode;
    LogError((boost::wformat(L"RunProcess: process finished with exit code %1%") % code).str());
    ShowErrorBox((boost::wformat(L"Installation failed with error (code: %1%), please contact ") % code).str() +
                 SupportPageAddress());
  }
  CloseHandle(processInfo.hProcess);
  CloseHandle(processInfo.hThread);
  return exitCode == 0;
}
