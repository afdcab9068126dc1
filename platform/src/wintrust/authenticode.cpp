// Authenticode over OpenSSL: the PE certificate table, the PKCS#7 SignedData with its
// SpcIndirectDataContent, the image digest, the signer's signature, chain and usage.
// Every offset and length read from the file is checked before it is used.
#include "platform/src/wintrust/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/wintrust.h"
#include "platform/src/kernel32/layer_util.h"

namespace platform::detail {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
bool Fits(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

// One DER element inside a bounded buffer.
struct Der {
  uint8_t tag = 0;
  const uint8_t* start = nullptr;  // the tag byte
  const uint8_t* value = nullptr;
  size_t valueLength = 0;
  size_t totalLength = 0;
};

// Reads the element at p (definite lengths only, single-byte tags).
bool ReadDer(const uint8_t* p, size_t available, Der& out) {
  if (available < 2) return false;
  out.tag = p[0];
  if ((p[0] & 0x1f) == 0x1f) return false;
  size_t header = 2;
  size_t length = p[1];
  if (length & 0x80) {
    size_t count = length & 0x7f;
    if (count == 0 || count > sizeof(size_t) || available < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | p[2 + i];
    header += count;
  }
  if (!Fits(header, length, available)) return false;
  out.start = p;
  out.value = p + header;
  out.valueLength = length;
  out.totalLength = header + length;
  return true;
}

constexpr uint8_t DerSequence = 0x30;
constexpr uint8_t DerOid = 0x06;
constexpr uint8_t DerOctetString = 0x04;

int NidOfDerOid(const Der& oid) {
  const unsigned char* p = oid.start;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.totalLength));
  if (!object) return NID_undef;
  int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  return nid;
}

bool DerOidIs(const Der& oid, const char* dotted) {
  const unsigned char* p = oid.start;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.totalLength));
  ASN1_OBJECT* wanted = OBJ_txt2obj(dotted, 1);
  bool same = object && wanted && OBJ_cmp(object, wanted) == 0;
  ASN1_OBJECT_free(object);
  ASN1_OBJECT_free(wanted);
  return same;
}

constexpr const char* SpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* SpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";

// What SpcIndirectDataContent says: the digest algorithm and the image digest, and the
// bytes its signature covers (the content of the outer SEQUENCE, without tag and length).
struct IndirectData {
  const EVP_MD* digest = nullptr;
  const uint8_t* imageDigest = nullptr;
  size_t imageDigestLength = 0;
  const uint8_t* signedBytes = nullptr;
  size_t signedLength = 0;
};

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//   messageDigest DigestInfo ::= SEQUENCE { AlgorithmIdentifier, digest OCTET STRING } }
bool ParseIndirectData(const uint8_t* p, size_t size, IndirectData& out) {
  Der outer, data, type, digestInfo, algorithm, algorithmOid, digest;
  if (!ReadDer(p, size, outer) || outer.tag != DerSequence) return false;
  if (!ReadDer(outer.value, outer.valueLength, data) || data.tag != DerSequence) return false;
  if (!ReadDer(data.value, data.valueLength, type) || type.tag != DerOid || !DerOidIs(type, SpcPeImageDataOid))
    return false;
  const size_t rest = outer.valueLength - data.totalLength;
  if (!ReadDer(outer.value + data.totalLength, rest, digestInfo) || digestInfo.tag != DerSequence) return false;
  if (!ReadDer(digestInfo.value, digestInfo.valueLength, algorithm) || algorithm.tag != DerSequence) return false;
  if (!ReadDer(algorithm.value, algorithm.valueLength, algorithmOid) || algorithmOid.tag != DerOid) return false;
  if (!ReadDer(digestInfo.value + algorithm.totalLength, digestInfo.valueLength - algorithm.totalLength, digest) ||
      digest.tag != DerOctetString)
    return false;
  switch (NidOfDerOid(algorithmOid)) {
    case NID_sha1: out.digest = EVP_sha1(); break;
    case NID_sha256: out.digest = EVP_sha256(); break;
    case NID_sha384: out.digest = EVP_sha384(); break;
    case NID_sha512: out.digest = EVP_sha512(); break;
    default: return false;
  }
  out.imageDigest = digest.value;
  out.imageDigestLength = digest.valueLength;
  out.signedBytes = outer.value;
  out.signedLength = outer.valueLength;
  return true;
}

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

bool Digest(const EVP_MD* md, const std::vector<std::pair<const uint8_t*, size_t>>& parts, unsigned char* out,
            unsigned int& outLength, HashedRangeRelease release = nullptr) {
  constexpr size_t kChunk = 4u << 20;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (const auto& [p, n] : parts) {
    for (size_t done = 0; done < n;) {
      const size_t piece = n - done < kChunk ? n - done : kChunk;
      if (EVP_DigestUpdate(ctx.get(), p + done, piece) != 1) return false;
      if (release) release(p + done, piece);
      done += piece;
    }
  }
  return EVP_DigestFinal_ex(ctx.get(), out, &outLength) == 1;
}

// The image digest: the whole file but the CheckSum field, the Certificate Table
// directory entry and the certificate table itself.
bool ImageDigest(const uint8_t* data, size_t size, const PeLayout& layout, const EVP_MD* md, unsigned char* out,
                 unsigned int& outLength, HashedRangeRelease release) {
  const size_t tableEnd = layout.certTableOffset + layout.certTableSize;
  return Digest(md,
                {{data, layout.checksumOffset},
                 {data + layout.checksumOffset + 4, layout.certDirectoryOffset - (layout.checksumOffset + 4)},
                 {data + layout.certDirectoryOffset + 8, layout.certTableOffset - (layout.certDirectoryOffset + 8)},
                 {data + tableEnd, size - tableEnd}},
                out, outLength, release);
}

// The signer's signature over its authenticated attributes, and the messageDigest
// attribute against the digest of the signed content.
bool SignatureHolds(PKCS7_SIGNER_INFO* signer, X509* certificate, const IndirectData& content) {
  STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
  if (!attributes || sk_X509_ATTRIBUTE_num(attributes) == 0) return false;

  const EVP_MD* md = EVP_get_digestbyobj(signer->digest_alg->algorithm);
  if (!md) return false;

  // The content type attribute must name SpcIndirectDataContent.
  ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
  ASN1_OBJECT* wanted = OBJ_txt2obj(SpcIndirectDataOid, 1);
  bool typeOk = contentType && contentType->type == V_ASN1_OBJECT && wanted &&
                OBJ_cmp(contentType->value.object, wanted) == 0;
  ASN1_OBJECT_free(wanted);
  if (!typeOk) return false;

  ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(attributes);
  if (!messageDigest) return false;
  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computedLength = 0;
  if (!Digest(md, {{content.signedBytes, content.signedLength}}, computed, computedLength)) return false;
  if (static_cast<unsigned int>(ASN1_STRING_length(messageDigest)) != computedLength ||
      std::memcmp(ASN1_STRING_get0_data(messageDigest), computed, computedLength) != 0)
    return false;

  // The signature covers the attributes DER-encoded as a SET OF.
  unsigned char* encoded = nullptr;
  int encodedLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &encoded,
                                    ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (encodedLength <= 0 || !encoded) return false;
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool verified = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(signer->enc_digest),
                                   static_cast<size_t>(ASN1_STRING_length(signer->enc_digest)), encoded,
                                   static_cast<size_t>(encodedLength)) == 1;
  OPENSSL_free(encoded);
  return verified;
}

LONG ChainResult(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return TRUST_E_CERT_SIGNATURE;
    default:
      return CERT_E_CHAINING;
  }
}

// The chain from the signer to a root of the default store (SSL_CERT_FILE/SSL_CERT_DIR),
// then the code-signing usage of the signer's certificate.
LONG TrustSigner(X509* certificate, STACK_OF(X509) * intermediates) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return CERT_E_UNTRUSTEDROOT;
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), certificate, intermediates) != 1)
    return CERT_E_CHAINING;
  if (X509_verify_cert(ctx.get()) != 1) return ChainResult(X509_STORE_CTX_get_error(ctx.get()));

  // Usages nest: an issuer on the chain (up to the root) that names extended key usages
  // must name code signing or any usage, or it cannot vouch for a code signer.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 1; chain && i < sk_X509_num(chain); ++i) {
    if (!(X509_get_extended_key_usage(sk_X509_value(chain, i)) & (XKU_CODE_SIGN | XKU_ANYEKU)))
      return CERT_E_WRONG_USAGE;
  }

  // Without an extended key usage any use is allowed; with one, code signing must be in it.
  // A key usage, where present, must allow digital signatures.
  if (!(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN)) return CERT_E_WRONG_USAGE;
  if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) &&
      !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE))
    return CERT_E_WRONG_USAGE;
  return 0;
}

}  // namespace

std::optional<PeLayout> ReadPeLayout(const uint8_t* data, size_t size) {
  if (!data || size < 64 || data[0] != 'M' || data[1] != 'Z') return std::nullopt;
  const size_t peOffset = Read32(data + 60);
  constexpr size_t coffSize = 20;
  if (!Fits(peOffset, 4 + coffSize, size) || std::memcmp(data + peOffset, "PE\0\0", 4) != 0) return std::nullopt;
  const size_t optionalSize = Read16(data + peOffset + 4 + 16);
  const size_t optional = peOffset + 4 + coffSize;
  if (!Fits(optional, optionalSize, size) || optionalSize < 2) return std::nullopt;

  size_t countOffset, directories;
  switch (Read16(data + optional)) {
    case 0x10b: countOffset = 92, directories = 96; break;   // PE32
    case 0x20b: countOffset = 108, directories = 112; break;  // PE32+
    default: return std::nullopt;
  }
  PeLayout layout;
  layout.checksumOffset = optional + 64;
  if (optionalSize < countOffset + 4) return std::nullopt;

  const uint32_t count = Read32(data + optional + countOffset);
  // Without a fifth directory entry there is no place for a certificate table: an
  // image that cannot carry a signature.
  if (count < 5 || optionalSize < directories + 5 * 8) return layout;
  layout.certDirectoryOffset = optional + directories + 4 * 8;
  layout.certTableOffset = Read32(data + layout.certDirectoryOffset);
  layout.certTableSize = Read32(data + layout.certDirectoryOffset + 4);

  // The section table follows the optional header; 40 bytes a section, holding the size
  // (at 16) and the file offset (at 20) of the section's raw data.
  const size_t sections = Read16(data + peOffset + 4 + 2);
  const size_t sectionTable = optional + optionalSize;
  if (!Fits(sectionTable, sections * 40, size)) return std::nullopt;
  layout.imageEnd = std::max<uint64_t>(Read32(data + optional + 60), sectionTable + sections * 40);
  for (size_t i = 0; i < sections; ++i) {
    const uint8_t* section = data + sectionTable + i * 40;
    const uint32_t rawSize = Read32(section + 16);
    if (rawSize != 0) layout.imageEnd = std::max<uint64_t>(layout.imageEnd, uint64_t{Read32(section + 20)} + rawSize);
  }
  return layout;
}

LONG VerifyAuthenticode(const uint8_t* data, size_t size, HashedRangeRelease release, std::vector<uint8_t>* signer) {
  if (signer) signer->clear();
  const std::optional<PeLayout> layout = ReadPeLayout(data, size);
  if (!layout) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (layout->certTableSize == 0 || layout->certTableOffset == 0) return TRUST_E_NOSIGNATURE;

  // The table must lie inside the file, after the headers it is left out of.
  if (!Fits(layout->certTableOffset, layout->certTableSize, size) ||
      layout->certTableOffset < layout->certDirectoryOffset + 8)
    return TRUST_E_NOSIGNATURE;
  // ... and after the image: a table over the headers or a section's raw data would take
  // bytes that the loader maps out of the digest. Data between the last section and the
  // table (an installer's payload) is part of the digest.
  if (layout->certTableOffset < layout->imageEnd) return TRUST_E_NOSIGNATURE;

  // The first WIN_CERTIFICATE: length, revision 0x0200, type PKCS#7 SignedData (2).
  const uint8_t* entry = data + layout->certTableOffset;
  if (layout->certTableSize < 8) return TRUST_E_NOSIGNATURE;
  const size_t entryLength = Read32(entry);
  if (entryLength <= 8 || entryLength > layout->certTableSize || Read16(entry + 4) != 0x0200 ||
      Read16(entry + 6) != 0x0002)
    return TRUST_E_NOSIGNATURE;

  const unsigned char* der = entry + 8;
  Der signedDataElement;
  if (!ReadDer(der, entryLength - 8, signedDataElement)) return TRUST_E_BAD_DIGEST;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &der, static_cast<long>(signedDataElement.totalLength)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return TRUST_E_BAD_DIGEST;

  // The signed content is SpcIndirectDataContent, which OpenSSL keeps as an opaque SEQUENCE.
  PKCS7* contents = p7->d.sign->contents;
  ASN1_OBJECT* indirectType = OBJ_txt2obj(SpcIndirectDataOid, 1);
  bool isIndirect = indirectType && contents->type && OBJ_cmp(contents->type, indirectType) == 0;
  ASN1_OBJECT_free(indirectType);
  if (!isIndirect || !contents->d.other || contents->d.other->type != V_ASN1_SEQUENCE ||
      !contents->d.other->value.sequence)
    return TRUST_E_BAD_DIGEST;
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  IndirectData indirect;
  if (!ParseIndirectData(ASN1_STRING_get0_data(sequence), static_cast<size_t>(ASN1_STRING_length(sequence)),
                         indirect))
    return TRUST_E_BAD_DIGEST;

  // Exactly one signer, whose certificate travels in the signature.
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return TRUST_E_BAD_DIGEST;
  std::unique_ptr<STACK_OF(X509), SignersFree> signerCerts(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signerCerts || sk_X509_num(signerCerts.get()) != 1) return TRUST_E_NOSIGNATURE;
  X509* signerCert = sk_X509_value(signerCerts.get(), 0);
  if (signer) {
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(signerCert, &encoded);
    if (length > 0 && encoded) signer->assign(encoded, encoded + length);
    OPENSSL_free(encoded);
  }

  if (!SignatureHolds(sk_PKCS7_SIGNER_INFO_value(signers, 0), signerCert, indirect)) return TRUST_E_BAD_DIGEST;

  // The table ends the file: bytes after it belong to no digest Windows computes.
  if (layout->certTableOffset + layout->certTableSize != size) return TRUST_E_BAD_DIGEST;

  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computedLength = 0;
  if (!ImageDigest(data, size, *layout, indirect.digest, computed, computedLength, release) ||
      computedLength != indirect.imageDigestLength ||
      std::memcmp(computed, indirect.imageDigest, computedLength) != 0)
    return TRUST_E_BAD_DIGEST;

  return TrustSigner(signerCert, p7->d.sign->cert);
}

namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

std::optional<std::wstring> EntryText(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (length < 0) return std::nullopt;
  std::wstring text = FromUtf8(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length)));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

std::optional<std::wstring> SubjectAttribute(const uint8_t* der, size_t size, const char* oid) {
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!certificate) return std::nullopt;
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  ASN1_OBJECT* type = oid ? OBJ_txt2obj(oid, 1) : nullptr;
  const int index = subject && type ? X509_NAME_get_index_by_OBJ(subject, type, -1) : -1;
  ASN1_OBJECT_free(type);
  if (index < 0) return std::wstring();
  return EntryText(X509_NAME_get_entry(subject, index)).value_or(std::wstring());
}

std::optional<std::vector<uint8_t>> SubjectEncoding(const uint8_t* der, size_t size) {
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!certificate) return std::nullopt;
  const unsigned char* encoded = nullptr;
  size_t length = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(certificate.get()), &encoded, &length) != 1) return std::nullopt;
  return std::vector<uint8_t>(encoded, encoded + length);
}

std::optional<std::vector<std::vector<NameAttribute>>> DecodeName(const uint8_t* der, size_t size) {
  const unsigned char* p = der;
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(size));
  if (!name) return std::nullopt;
  std::vector<std::vector<NameAttribute>> rdns;
  bool complete = p == der + size;
  for (int i = 0; complete && i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries of one RDN share its set number, counted from 0 in encoding order.
    const int set = X509_NAME_ENTRY_set(entry);
    if (set < 0 || static_cast<size_t>(set) > rdns.size()) {
      complete = false;
      break;
    }
    if (static_cast<size_t>(set) == rdns.size()) rdns.emplace_back();
    NameAttribute attribute;
    char dotted[128];
    const int dottedLength = OBJ_obj2txt(dotted, sizeof dotted, X509_NAME_ENTRY_get_object(entry), 1);
    if (dottedLength <= 0 || static_cast<size_t>(dottedLength) >= sizeof dotted) {
      complete = false;
      break;
    }
    attribute.oid.assign(dotted, static_cast<size_t>(dottedLength));
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    attribute.tag = ASN1_STRING_type(value);
    attribute.value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<size_t>(ASN1_STRING_length(value)));
    rdns[static_cast<size_t>(set)].push_back(std::move(attribute));
  }
  X509_NAME_free(name);
  if (!complete) return std::nullopt;
  return rdns;
}

std::optional<std::wstring> SubjectSimpleDisplayName(const uint8_t* der, size_t size) {
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!certificate) return std::nullopt;
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (!subject) return std::wstring();
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index >= 0) return EntryText(X509_NAME_get_entry(subject, index)).value_or(std::wstring());
  }
  if (X509_NAME_entry_count(subject) > 0) return EntryText(X509_NAME_get_entry(subject, 0)).value_or(std::wstring());
  return std::wstring();
}

}  // namespace platform::detail
