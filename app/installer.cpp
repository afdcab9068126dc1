#include "app/installer.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "app/debug_log.h"
#include "app/error_box.h"
#include "platform/crypt32.h"

namespace {

// Characters that Windows does not allow anywhere in a path. A temporary directory that
// holds one could only come from a forged environment (on Windows such a path cannot
// exist), and the quoted installer path would split differently on the command line.
template <typename Char>
bool HoldsForbiddenCharacter(const std::basic_string<Char>& path) {
  for (const Char c : path) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    if (code < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == '*' || c == '?') return true;
  }
  return false;
}

}  // namespace

#ifdef _WIN32
const bool TempInstallerFolderPerRun = false;
#else
const bool TempInstallerFolderPerRun = true;
#endif

boost::filesystem::path MakeTempInstallerPath() {
  try {
    const boost::filesystem::path directory = boost::filesystem::temp_directory_path();
    if (HoldsForbiddenCharacter(directory.native()))
      throw boost::filesystem::filesystem_error("temporary directory path holds a character that is not allowed in paths",
                                                directory,
                                                boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    boost::filesystem::path folder = directory;
    if (TempInstallerFolderPerRun) {
      // The folder of this run, open to the user alone: made, then narrowed to its
      // owner's rights before anything is put into it.
      folder = directory / boost::filesystem::unique_path(boost::filesystem::path("kivrel-peskor-%%%%%%%%%%%%%%%%"));
      boost::filesystem::create_directory(folder);
      boost::filesystem::permissions(folder, boost::filesystem::perms::owner_all);
    }
    const boost::filesystem::path name = boost::filesystem::unique_path(boost::filesystem::path("%%%%-%%%%-%%%%-%%%%.exe"));
    return folder / name;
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

namespace {

// The signer's certificate in the state that a verification keeps (valid until that
// state is closed); null when there is none.
PCCERT_CONTEXT SignerCertificate(HANDLE stateData) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
  CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  return certificate ? certificate->pCert : nullptr;
}

// The subject's common name (its first one); empty when it has none.
std::wstring CommonName(PCCERT_CONTEXT certificate) {
  char* commonName = const_cast<char*>(szOID_COMMON_NAME);
  const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonName, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring name(size, L'\0');
  const DWORD written = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonName, name.data(), size);
  name.resize(written > 0 ? written - 1 : 0);
  return name;
}

// How many common-name attributes the subject holds; 0 when it cannot be read. With
// two, the one compared might name the publisher while the other names someone else.
DWORD CommonNameCount(PCCERT_CONTEXT certificate) {
  if (!certificate->pCertInfo) return 0;
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, CRYPT_DECODE_ALLOC_FLAG,
                           nullptr, &name, &size))
    return 0;
  DWORD count = 0;
  for (DWORD i = 0; i < name->cRDN; ++i)
    for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
      const char* type = name->rgRDN[i].rgRDNAttr[j].pszObjId;
      if (type && std::strcmp(type, szOID_COMMON_NAME) == 0) ++count;
    }
  LocalFree(name);
  return count;
}

// Whole names, case-sensitively: a near name is another publisher.
bool IsExpectedPublisher(const std::wstring& name) {
  static const wchar_t* const expected[] = {KP_PUBLISHER_NAMES};
  for (const wchar_t* publisher : expected)
    if (name == publisher) return true;
  return false;
}

void ReportUnverified(const std::wstring& line, uint32_t code) {
  LogError(line);
  ShowErrorBox((boost::wformat(L"Unable to verify the downloaded installer (code: 0x%1$X), please contact ") % code)
                   .str() +
               SupportPageAddress());
}

}  // namespace

bool VerifyInstallerSignature(const boost::filesystem::path& installerPath, HANDLE& heldFile) {
  heldFile = INVALID_HANDLE_VALUE;
  const std::wstring filePath = installerPath.wstring();

  // Read sharing only: from here to the end of the installer's run nobody can write,
  // replace, rename or delete the file, so the bytes checked are the bytes that run
  // (the loader's own open for the run shares reading too).
  const HANDLE file = CreateFileW(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // What the check itself gives for a file it cannot open.
    const uint32_t code = static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
    ReportUnverified((boost::wformat(L"VerifyInstallerSignature: WinVerifyTrust call failed - result is 0x%1$X for "
                                     L"file: %2%") %
                      code % filePath)
                         .str(),
                     code);
    return false;
  }

  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = filePath.c_str();
  fileInfo.hFile = file;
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
  // The signer's certificate lives in the kept state: read its common name before that
  // is released. The publisher is the subject's one common name.
  std::wstring signer;
  bool oneCommonName = false;
  if (result == 0) {
    if (PCCERT_CONTEXT certificate = SignerCertificate(trustData.hWVTStateData)) {
      signer = CommonName(certificate);
      oneCommonName = CommonNameCount(certificate) == 1;
    }
  }

  // Release the state the verification kept.
  trustData.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &policyGuid, &trustData);

  if (result == 0 && oneCommonName && IsExpectedPublisher(signer)) {
    heldFile = file;
    return true;
  }
  CloseHandle(file);

  if (result == 0) {
    ReportUnverified((boost::wformat(L"VerifyInstallerSignature: installer signed by %1%, not by the expected "
                                     L"publisher, file: %2%") %
                      signer % filePath)
                         .str(),
                     static_cast<uint32_t>(TRUST_E_SUBJECT_NOT_TRUSTED));
    return false;
  }
  const uint32_t code = static_cast<uint32_t>(result);
  ReportUnverified(
      (boost::wformat(L"VerifyInstallerSignature: WinVerifyTrust call failed - result is 0x%1$X for file: %2%") % code %
       filePath)
          .str(),
      code);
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
