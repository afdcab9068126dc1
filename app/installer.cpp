#include "app/installer.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "app/debug_log.h"
#include "app/error_box.h"
#include "app/run_folder_security.h"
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

// A temporary directory that the run cannot use: the rest of the log line after its
// common start, and the Windows error code that the box shows.
struct TemporaryPathRefusal {
  std::wstring reason;
  uint32_t code;
};

// A path as wide text, for log lines and Windows calls. The Linux build holds paths as
// bytes, read as UTF-8 (a malformed byte shows as U+FFFD); the Windows build holds them
// wide already. Only the overload of the build's own path type is used.
[[maybe_unused]] std::wstring WideText(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}
[[maybe_unused]] std::wstring WideText(const std::wstring& wide) { return wide; }
std::wstring WideText(const boost::filesystem::path& path) { return WideText(path.native()); }

// Whether a path is Unicode text that Windows programs can be given unchanged: UTF-8 for
// the Linux build (the layer converts its paths to UTF-16 for wine), UTF-16 without an
// unpaired surrogate for the Windows build.
[[maybe_unused]] bool IsUnicode(const std::string& utf8) {
  return utf8.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0) > 0;
}
[[maybe_unused]] bool IsUnicode(const std::wstring& utf16) {
  return utf16.empty() || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                              static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr) > 0;
}

// The length of a text in UTF-16 code units, the unit of Windows' path limits. Wide text is
// UTF-16 on Windows and whole code points on Linux, where one above U+FFFF takes two units.
template <typename Char>
size_t Utf16Length(const std::basic_string<Char>& text) {
  if constexpr (sizeof(Char) == 2) {
    return text.size();
  } else {
    size_t units = 0;
    for (const Char c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
  }
}

// The length of a path as Windows programs see it. Those of the Linux build run under
// wine, which shows a Linux path on drive Z: ("Z:" and the path with backslashes).
[[maybe_unused]] size_t WindowsPathLength(const std::string& linuxPath) {
  return 2 + Utf16Length(WideText(linuxPath));
}
[[maybe_unused]] size_t WindowsPathLength(const std::wstring& windowsPath) { return Utf16Length(windowsPath); }
size_t WindowsPathLength(const boost::filesystem::path& path) { return WindowsPathLength(path.native()); }

// The limits of the installer's paths on Windows. Its folder is the working folder that
// CreateProcessW sets for it, which takes at most MAX_PATH - 2 characters (the system adds
// a backslash and the terminating NUL; a longer one makes CreateProcessW fail). The file
// itself is named by its full path, in CreateFileW and as the module name of the command
// line, which with its NUL must fit in MAX_PATH: at most MAX_PATH - 1 characters. The
// file's path is the longer by its name, so it is the one that binds.
constexpr size_t kMaxWorkingFolderLength = MAX_PATH - 2;
constexpr size_t kMaxInstallerPathLength = MAX_PATH - 1;

enum class NameFault { None, Backslash, DotOrBlankAtEnd };

// What is wrong with the names in a path, if anything. A backslash inside a Linux name is
// a folder separator to Windows programs (under wine the folder /tmp/a\b is Z:\tmp\a\b,
// the folder b in the folder a), and Windows drops a dot or a blank at the end of a name
// (a. and a both name a): either way a Windows program would reach another file than the
// one named. "." and ".." are references to folders, not names.
template <typename Char>
NameFault FindNameFault(const std::basic_string<Char>& path) {
  const auto separator = [](Char c) { return c == '/' || c == boost::filesystem::path::preferred_separator; };
  size_t start = 0;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::basic_string<Char> name = path.substr(start, end - start);
    for (const Char c : name)
      if (c == '\\') return NameFault::Backslash;
    const bool reference = name.size() <= 2 && name.find_first_not_of('.') == std::basic_string<Char>::npos;
    if (!name.empty() && !reference && (name.back() == '.' || name.back() == ' ')) return NameFault::DotOrBlankAtEnd;
    start = end + 1;
  }
  return NameFault::None;
}

[[noreturn]] void Refuse(const std::wstring& reason, uint32_t code) { throw TemporaryPathRefusal{reason, code}; }

// The temporary directory as the run will use it, or a refusal.
boost::filesystem::path UsableTemporaryDirectory() {
  boost::filesystem::path directory = boost::filesystem::temp_directory_path();
#ifndef _WIN32
  // On Linux the run's folder is made inside, and the installer is run from there: no
  // one but the user (and root) may be able to rename or replace any folder on the way,
  // or another user could put a folder of theirs, with a program of theirs, where the
  // run's folder was. The check is of the folders the path really names, links resolved,
  // and the resolved path is the one used from here on.
  std::string resolved;
  std::string exposed;
  const DWORD safety = platform::ResolveSafeFolder(directory.native(), resolved, exposed);
  if (safety == ERROR_ACCESS_DENIED)
    Refuse((boost::wformat(L"temporary directory %1% is not safe: users other than this one and root can rename or "
                           L"replace what %2% holds") %
            WideText(directory) % WideText(exposed))
               .str(),
           safety);
  if (safety != ERROR_SUCCESS)
    Refuse((boost::wformat(L"temporary directory %1% could not be resolved") % WideText(directory)).str(), safety);
  directory = resolved;
#endif
  if (HoldsForbiddenCharacter(directory.native()))
    throw boost::filesystem::filesystem_error("temporary directory path holds a character that is not allowed in paths",
                                              directory,
                                              boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
  switch (FindNameFault(directory.native())) {
    case NameFault::Backslash:
      Refuse(L"temporary directory path holds a backslash, which Windows reads as a folder separator: " +
                 WideText(directory),
             ERROR_INVALID_NAME);
    case NameFault::DotOrBlankAtEnd:
      Refuse(L"temporary directory path has a name ending in a dot or a blank, which Windows drops: " +
                 WideText(directory),
             ERROR_INVALID_NAME);
    case NameFault::None:
      break;
  }
  if (!IsUnicode(directory.native()))
    Refuse(L"temporary directory path is not valid Unicode text: " + WideText(directory), ERROR_INVALID_NAME);
  return directory;
}

// The SDDL of the run's folder for this process (RunFolderSecurityFor), or a refusal.
std::wstring RunFolderSecurityText() {
  HANDLE token = nullptr;
  RunFolderSecurity security;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    security = RunFolderSecurityFor(token);
    CloseHandle(token);
  } else {
    security.failedCall = L"OpenProcessToken";
    security.error = GetLastError();
  }
  if (security.sddl.empty())
    Refuse((boost::wformat(L"%1% call failed - last error code is %2% for the process token") %
            security.failedCall % security.error)
               .str(),
           security.error);
  return security.sddl;
}

// Makes the run's folder with that descriptor, so it is never open to anyone else, not
// even for a moment after its creation.
void MakeRunFolder(const boost::filesystem::path& folder) {
  const std::wstring security = RunFolderSecurityText();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(security.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    const uint32_t error = GetLastError();
    Refuse((boost::wformat(L"ConvertStringSecurityDescriptorToSecurityDescriptorW call failed - last error code is "
                           L"%1% for: %2%") %
            error % security)
               .str(),
           error);
  }
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const std::wstring path = WideText(folder);
  const BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  const uint32_t error = GetLastError();
  LocalFree(descriptor);
  if (!made)
    Refuse((boost::wformat(L"CreateDirectoryW call failed - last error code is %1% for folder: %2%") % error % path)
               .str(),
           error);
}

}  // namespace

boost::filesystem::path MakeTempInstallerPath() {
  uint32_t code = 0;
  std::wstring reason;
  try {
    const boost::filesystem::path directory = UsableTemporaryDirectory();
    const boost::filesystem::path folder =
        directory / boost::filesystem::unique_path(boost::filesystem::path("kivrel-peskor-%%%%%%%%%%%%%%%%"));
    const boost::filesystem::path file =
        folder / boost::filesystem::unique_path(boost::filesystem::path("%%%%-%%%%-%%%%-%%%%.exe"));
    // Counted with the names the run will use, before anything is made.
    const size_t folderLength = WindowsPathLength(folder);
    const size_t fileLength = WindowsPathLength(file);
    if (folderLength > kMaxWorkingFolderLength || fileLength > kMaxInstallerPathLength)
      Refuse((boost::wformat(L"temporary directory path is too long: on Windows the installer's path would have %1% "
                             L"characters (at most %2%) and its folder %3% (at most %4%): %5%") %
              fileLength % kMaxInstallerPathLength % folderLength % kMaxWorkingFolderLength % WideText(directory))
                 .str(),
             ERROR_FILENAME_EXCED_RANGE);
    MakeRunFolder(folder);
    return file;
  } catch (const boost::filesystem::filesystem_error& error) {
    code = static_cast<uint32_t>(error.code().value());
    reason = Utf8ToWide(error.what(), L"(invalid string)");
  } catch (const TemporaryPathRefusal& refusal) {
    code = refusal.code;
    reason = refusal.reason;
  }
  LogError(L"MakeTempInstallerPath: temporary installer path could not be determined - " + reason);
  ShowErrorBox((boost::wformat(L"Unable to prepare the installer download (code: %1%), please contact ") % code).str() +
               SupportPageAddress());
  return boost::filesystem::path();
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
