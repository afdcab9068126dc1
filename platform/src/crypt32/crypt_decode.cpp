// CryptDecodeObjectEx for distinguished names: the OpenSSL decoding laid out as the
// SDK's CERT_NAME_INFO, in one block.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/src/wintrust/authenticode.h"
#include "platform/crypt32.h"

namespace {

DWORD ValueType(int tag) {
  switch (tag) {
    case 18: return CERT_RDN_NUMERIC_STRING;
    case 19: return CERT_RDN_PRINTABLE_STRING;
    case 20: return CERT_RDN_TELETEX_STRING;
    case 21: return CERT_RDN_VIDEOTEX_STRING;
    case 22: return CERT_RDN_IA5_STRING;
    case 25: return CERT_RDN_GRAPHIC_STRING;
    case 26: return CERT_RDN_VISIBLE_STRING;
    case 27: return CERT_RDN_GENERAL_STRING;
    case 28: return CERT_RDN_UNIVERSAL_STRING;
    case 30: return CERT_RDN_BMP_STRING;
    case 12: return CERT_RDN_UTF8_STRING;
    default: return CERT_RDN_ENCODED_BLOB;
  }
}

using Rdns = std::vector<std::vector<platform::detail::NameAttribute>>;

// The block's layout: the CERT_NAME_INFO, the RDNs, every attribute, then the OID texts
// (with their NULs) and the values.
size_t BlockSize(const Rdns& rdns) {
  size_t size = sizeof(CERT_NAME_INFO) + rdns.size() * sizeof(CERT_RDN);
  for (const auto& rdn : rdns) {
    size += rdn.size() * sizeof(CERT_RDN_ATTR);
    for (const auto& attribute : rdn) size += attribute.oid.size() + 1 + attribute.value.size();
  }
  return size;
}

void Fill(const Rdns& rdns, BYTE* block) {
  auto* info = reinterpret_cast<CERT_NAME_INFO*>(block);
  auto* rdn = reinterpret_cast<CERT_RDN*>(block + sizeof(CERT_NAME_INFO));
  auto* attribute = reinterpret_cast<CERT_RDN_ATTR*>(rdn + rdns.size());
  size_t attributes = 0;
  for (const auto& r : rdns) attributes += r.size();
  auto* bytes = reinterpret_cast<BYTE*>(attribute + attributes);
  info->cRDN = static_cast<DWORD>(rdns.size());
  info->rgRDN = rdns.empty() ? nullptr : rdn;
  for (const auto& r : rdns) {
    rdn->cRDNAttr = static_cast<DWORD>(r.size());
    rdn->rgRDNAttr = attribute;
    for (const auto& a : r) {
      attribute->pszObjId = reinterpret_cast<LPSTR>(bytes);
      std::memcpy(bytes, a.oid.c_str(), a.oid.size() + 1);
      bytes += a.oid.size() + 1;
      attribute->dwValueType = ValueType(a.tag);
      attribute->Value.cbData = static_cast<DWORD>(a.value.size());
      attribute->Value.pbData = bytes;
      if (!a.value.empty()) std::memcpy(bytes, a.value.data(), a.value.size());
      bytes += a.value.size();
      ++attribute;
    }
    ++rdn;
  }
}

}  // namespace

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo) {
  if (!pcbStructInfo || ((dwFlags & CRYPT_DECODE_ALLOC_FLAG) && (!pvStructInfo || pDecodePara))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(dwCertEncodingType & X509_ASN_ENCODING) || lpszStructType != X509_NAME) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const auto rdns = pbEncoded ? platform::detail::DecodeName(pbEncoded, cbEncoded) : std::nullopt;
  if (!rdns) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  const size_t size = BlockSize(*rdns);
  if (dwFlags & CRYPT_DECODE_ALLOC_FLAG) {
    // LocalFree releases it.
    auto* block = static_cast<BYTE*>(std::malloc(size));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    Fill(*rdns, block);
    *static_cast<CERT_NAME_INFO**>(pvStructInfo) = reinterpret_cast<CERT_NAME_INFO*>(block);
    *pcbStructInfo = static_cast<DWORD>(size);
    return TRUE;
  }
  const DWORD given = *pcbStructInfo;
  *pcbStructInfo = static_cast<DWORD>(size);
  if (!pvStructInfo) return TRUE;
  if (given < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  Fill(*rdns, static_cast<BYTE*>(pvStructInfo));
  return TRUE;
}
