// WinVerifyTrust for files: reads the file and hands it to the Authenticode check.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/wintrust/authenticode.h"
#include "platform/crypt32.h"

namespace {

// What WTD_STATEACTION_VERIFY leaves behind until WTD_STATEACTION_CLOSE: the result and
// the provider data, whose one signer (when the signature named one) points at its
// certificate. The state does not move once made, so the pointers stay valid.
struct VerifyState {
  LONG result = 0;
  std::vector<uint8_t> signerDer;
  std::vector<uint8_t> subjectDer;
  CERT_INFO certificateInfo{};
  CERT_CONTEXT certificate{};
  CRYPT_PROVIDER_CERT chainEntry{};
  CRYPT_PROVIDER_SGNR signer{};
  CRYPT_PROVIDER_DATA data{};

  VerifyState(LONG verifyResult, std::vector<uint8_t> der, WINTRUST_DATA* trust)
      : result(verifyResult), signerDer(std::move(der)) {
    data.cbStruct = sizeof(data);
    data.pWintrustData = trust;
    if (signerDer.empty()) return;
    certificate.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    certificate.pbCertEncoded = signerDer.data();
    certificate.cbCertEncoded = static_cast<DWORD>(signerDer.size());
    subjectDer = platform::detail::SubjectEncoding(signerDer.data(), signerDer.size()).value_or(subjectDer);
    certificateInfo.Subject.cbData = static_cast<DWORD>(subjectDer.size());
    certificateInfo.Subject.pbData = subjectDer.empty() ? nullptr : subjectDer.data();
    certificate.pCertInfo = &certificateInfo;
    chainEntry.cbStruct = sizeof(chainEntry);
    chainEntry.pCert = &certificate;
    signer.cbStruct = sizeof(signer);
    signer.csCertChain = 1;
    signer.pasCertChain = &chainEntry;
    data.csSigners = 1;
    data.pasSigners = &signer;
  }
  VerifyState(const VerifyState&) = delete;
  VerifyState& operator=(const VerifyState&) = delete;
};

// Every state handed out and not yet closed, so that a stray handle is never taken for one.
std::mutex stateLock;
std::vector<VerifyState*> liveStates;

VerifyState* LiveState(HANDLE handle) {
  std::lock_guard<std::mutex> hold(stateLock);
  for (VerifyState* state : liveStates)
    if (state == handle) return state;
  return nullptr;
}

// The image digest reads the mapped file once from start to end: the pages it has read
// are dropped from memory (the mapping is private and never written, so they would
// only be read again from the file).
void ReleaseHashedPages(const uint8_t* begin, size_t length) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + length) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

LONG FileError(int error) { return HRESULT_FROM_WIN32(platform::detail::Win32ErrorFromErrno(error)); }

// Verifies the file open on `fd` (which stays open).
LONG VerifyDescriptor(int fd, std::vector<uint8_t>& signer) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FileError(errno);
  if (!S_ISREG(info.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  const size_t size = static_cast<size_t>(info.st_size);
  if (size == 0) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) return FileError(errno);
  LONG result =
      platform::detail::VerifyAuthenticode(static_cast<const uint8_t*>(view), size, ReleaseHashedPages, &signer);
  ::munmap(view, size);
  return result;
}

// The file's bytes come through the caller's handle when it gave one, else from the path.
LONG VerifyFile(const WINTRUST_FILE_INFO& file, std::vector<uint8_t>& signer) {
  if (file.hFile && file.hFile != INVALID_HANDLE_VALUE) {
    const int fd = platform::detail::FileDescriptorOf(file.hFile);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    return VerifyDescriptor(fd, signer);
  }
  if (!file.pcwszFilePath) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  const std::string path = platform::detail::ToUtf8(file.pcwszFilePath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError(errno);
  LONG result = VerifyDescriptor(fd, signer);
  ::close(fd);
  return result;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* actionId, LPVOID data) {
  const GUID genericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  if (!actionId || *actionId != genericVerify) return TRUST_E_PROVIDER_UNKNOWN;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!trust || trust->cbStruct < sizeof(WINTRUST_DATA)) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    auto* state = static_cast<VerifyState*>(trust->hWVTStateData);
    {
      std::lock_guard<std::mutex> hold(stateLock);
      for (auto it = liveStates.begin(); it != liveStates.end(); ++it) {
        if (*it == state) {
          liveStates.erase(it);
          delete state;
          break;
        }
      }
    }
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile ||
      trust->pFile->cbStruct < sizeof(WINTRUST_FILE_INFO))
    return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

  std::vector<uint8_t> signer;
  const LONG result = VerifyFile(*trust->pFile, signer);
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    auto* state = new VerifyState(result, std::move(signer), trust);
    std::lock_guard<std::mutex> hold(stateLock);
    liveStates.push_back(state);
    trust->hWVTStateData = state;
  }
  return result;
}

CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData) {
  VerifyState* state = LiveState(stateData);
  return state ? &state->data : nullptr;
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD idxSigner,
                                                    BOOL fCounterSigner, DWORD) {
  if (!provData || fCounterSigner || idxSigner >= provData->csSigners) return nullptr;
  return &provData->pasSigners[idxSigner];
}

CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD idxCert) {
  if (!signer || idxCert >= signer->csCertChain) return nullptr;
  return &signer->pasCertChain[idxCert];
}
