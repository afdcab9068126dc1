// Linux layer: trust verification of Authenticode-signed files (WinVerifyTrust).
#pragma once

#include "platform/linux/wintypes.h"

// The generic Authenticode verification action, {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}.
#define WINTRUST_ACTION_GENERIC_VERIFY_V2                  \
  {                                                        \
    0xaac56b, 0xcd44, 0x11d0, {                            \
      0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee       \
    }                                                      \
  }

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
};
typedef WINTRUST_FILE_INFO* PWINTRUST_FILE_INFO;

struct WINTRUST_CATALOG_INFO;
struct WINTRUST_BLOB_INFO;
struct WINTRUST_SGNR_INFO;
struct WINTRUST_CERT_INFO;
struct WINTRUST_SIGNATURE_SETTINGS;

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
    WINTRUST_CATALOG_INFO* pCatalog;
    WINTRUST_BLOB_INFO* pBlob;
    WINTRUST_SGNR_INFO* pSgnr;
    WINTRUST_CERT_INFO* pCert;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  WINTRUST_SIGNATURE_SETTINGS* pSignatureSettings;
};
typedef WINTRUST_DATA* PWINTRUST_DATA;

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4

#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001

#define WTD_CHOICE_FILE 1
#define WTD_CHOICE_CATALOG 2
#define WTD_CHOICE_BLOB 3
#define WTD_CHOICE_SIGNER 4
#define WTD_CHOICE_CERT 5

#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002
#define WTD_STATEACTION_AUTO_CACHE 0x00000003
#define WTD_STATEACTION_AUTO_CACHE_FLUSH 0x00000004

#define WTD_UICONTEXT_EXECUTE 0
#define WTD_UICONTEXT_INSTALL 1

// Results of WinVerifyTrust.
#define TRUST_E_PROVIDER_UNKNOWN ((HRESULT)0x800B0001L)
#define TRUST_E_ACTION_UNKNOWN ((HRESULT)0x800B0002L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN ((HRESULT)0x800B0003L)
#define TRUST_E_SUBJECT_NOT_TRUSTED ((HRESULT)0x800B0004L)
#define TRUST_E_NOSIGNATURE ((HRESULT)0x800B0100L)
#define CERT_E_EXPIRED ((HRESULT)0x800B0101L)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109L)
#define CERT_E_CHAINING ((HRESULT)0x800B010AL)
#define CERT_E_WRONG_USAGE ((HRESULT)0x800B0110L)
#define TRUST_E_CERT_SIGNATURE ((HRESULT)0x80096004L)
#define TRUST_E_BAD_DIGEST ((HRESULT)0x80096010L)

// A certificate as its DER encoding (X509_ASN_ENCODING), with as much of its decoded
// form (CERT_INFO, platform/linux/crypt32.h) as the layer fills: the subject's encoding.
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
struct CERT_INFO;
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;  // the subject name only
  HANDLE hCertStore;     // always null here
};
typedef CERT_CONTEXT* PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// What a verification with WTD_STATEACTION_VERIFY keeps, as far as the layer fills it:
// the signers found in the signature (one at most) and, for each, its certificate chain
// starting with the signer's own certificate (only that one here).
struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
};
struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;
};
struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  WINTRUST_DATA* pWintrustData;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;
};

// The provider data behind the state that WTD_STATEACTION_VERIFY left in hWVTStateData;
// null for anything else. Valid until WTD_STATEACTION_CLOSE.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData);
// Signer idxSigner of the provider data; null when there is none. Counter-signers are
// not kept: fCounterSigner gives null.
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD idxSigner,
                                                    BOOL fCounterSigner, DWORD idxCounterSigner);
// Certificate idxCert of a signer's chain (0: the signer's own); null past its end.
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD idxCert);

#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4

// A name of the certificate's subject, with flags 0:
// - CERT_NAME_ATTR_TYPE: the first attribute of the subject whose type is the dotted OID
//   that typePara points to (a char string, such as szOID_COMMON_NAME); the empty text
//   when there is none (the subject-alternative-name fallback for an empty subject is
//   not made);
// - CERT_NAME_SIMPLE_DISPLAY_TYPE: the first common name, else organisational unit,
//   organisation or e-mail address of the subject, else its first attribute of any kind.
// The result counts the characters with the terminating NUL; a null or zero-sized buffer
// only asks for that count, a short one receives as much as fits and a NUL. An
// unreadable certificate or another type gives 1 and the empty text.
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize);

// Verifies the Authenticode signature of the file that data->pFile names, with the
// OpenSSL default trust store (which honours SSL_CERT_FILE and SSL_CERT_DIR) as the
// trusted roots. 0 when the file is a PE image whose signature matches its content and
// whose signer chains to a trusted root and may sign code (as may every CA on the chain
// that names extended key usages); otherwise the Windows code of the first fault found.
// A certificate table that does not lie after the image (the headers and every
// section's raw data) has no usable signature: TRUST_E_NOSIGNATURE. When pFile->hFile is a file handle of CreateFileW the bytes
// are read through it (the path only names the file); otherwise the path is opened.
// WTD_STATEACTION_VERIFY leaves state in hWVTStateData (the provider data with the
// signer's certificate, once the signature named one) that WTD_STATEACTION_CLOSE
// releases. No revocation checks are made.
LONG WinVerifyTrust(HWND window, GUID* actionId, LPVOID data);
