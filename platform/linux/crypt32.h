// Linux layer: the certificate decoding of crypt32 that the installer check uses.
// Reached through platform/crypt32.h, not win32.h: X509_NAME here is the SDK's
// structure-type constant, which OpenSSL's headers (included beside win32.h by the
// layer's verifier and by test servers) declare as a type.
#pragma once

#include "platform/linux/wintypes.h"
#include "platform/linux/wintrust.h"

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
typedef CRYPT_DATA_BLOB CERT_NAME_BLOB;
typedef CRYPT_DATA_BLOB CERT_RDN_VALUE_BLOB;

// The decoded certificate as far as the layer fills it: the subject name's encoding,
// pointing into the certificate's own bytes.
struct CERT_INFO {
  CERT_NAME_BLOB Subject;
};

struct CERT_RDN_ATTR {
  LPSTR pszObjId;       // the attribute type, dotted ("2.5.4.3")
  DWORD dwValueType;    // CERT_RDN_* of the value's string type
  CERT_RDN_VALUE_BLOB Value;  // here: the value's content octets as encoded
};
typedef CERT_RDN_ATTR* PCERT_RDN_ATTR;
struct CERT_RDN {
  DWORD cRDNAttr;
  PCERT_RDN_ATTR rgRDNAttr;
};
typedef CERT_RDN* PCERT_RDN;
struct CERT_NAME_INFO {
  DWORD cRDN;
  PCERT_RDN rgRDN;
};
typedef CERT_NAME_INFO* PCERT_NAME_INFO;

#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
#define CERT_RDN_TELETEX_STRING 5
#define CERT_RDN_VIDEOTEX_STRING 6
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_GRAPHIC_STRING 8
#define CERT_RDN_VISIBLE_STRING 9
#define CERT_RDN_GENERAL_STRING 10
#define CERT_RDN_UNIVERSAL_STRING 11
#define CERT_RDN_BMP_STRING 12
#define CERT_RDN_UTF8_STRING 13

#define szOID_COMMON_NAME "2.5.4.3"

#define X509_NAME ((LPCSTR)7)
#define CRYPT_DECODE_ALLOC_FLAG 0x8000
struct CRYPT_DECODE_PARA;
typedef CRYPT_DECODE_PARA* PCRYPT_DECODE_PARA;

#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)

// Decodes a DER Name (X509_NAME, with X509_ASN_ENCODING) into a CERT_NAME_INFO: its RDNs
// and their attributes in encoding order. With CRYPT_DECODE_ALLOC_FLAG the result is one
// block that *(CERT_NAME_INFO**)pvStructInfo receives and LocalFree releases (pDecodePara
// must be null), *pcbStructInfo its size. Without it, pvStructInfo is the caller's buffer
// of *pcbStructInfo bytes: null asks for the size, a short one gives ERROR_MORE_DATA.
// Other structure types give ERROR_FILE_NOT_FOUND (no decoder), bytes that are not one
// Name CRYPT_E_ASN1_BADTAG; FALSE then, with the code for GetLastError.
BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo);
