// Authenticode verification of a PE image held in memory (layer-internal; WinVerifyTrust
// and the fuzz target use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wintypes.h"

namespace platform::detail {

// Where the signature sits in a PE image and what the image digest leaves out.
struct PeLayout {
  size_t checksumOffset = 0;     // the optional header's CheckSum field (4 bytes)
  size_t certDirectoryOffset = 0;  // the Certificate Table directory entry (8 bytes)
  size_t certTableOffset = 0;      // the certificate table (file offset)
  size_t certTableSize = 0;        // 0: no certificate table
  // Where the image ends in the file: past the headers (SizeOfHeaders and the section
  // table) and past every section's raw data. A certificate table belongs after it.
  uint64_t imageEnd = 0;
};

// Reads the headers and the section table; nothing when the bytes are not a PE image
// (PE32 or PE32+) or its section table does not fit in them. The certificate table is
// only located here, not checked against the file size.
std::optional<PeLayout> ReadPeLayout(const uint8_t* data, size_t size);

// Called with each stretch of the image once the digest has consumed it, so a caller
// that mapped a file can let the pages go (peak memory then does not grow with the file).
using HashedRangeRelease = void (*)(const uint8_t* begin, size_t length);

// The result WinVerifyTrust gives for the image: 0, or the Windows code of the fault.
// When the signature names its signer's certificate, `signer` (if given) receives that
// certificate's DER encoding, whatever the result; it is left empty otherwise.
LONG VerifyAuthenticode(const uint8_t* data, size_t size, HashedRangeRelease release = nullptr,
                        std::vector<uint8_t>* signer = nullptr);

// The text of the subject's first attribute of type `oid` (dotted, such as "2.5.4.3"),
// as UTF-32 text; the empty text when there is none, nothing when the bytes are not a
// certificate.
std::optional<std::wstring> SubjectAttribute(const uint8_t* der, size_t size, const char* oid);

// The DER encoding of a certificate's subject name; nothing when the bytes are not a
// certificate.
std::optional<std::vector<uint8_t>> SubjectEncoding(const uint8_t* der, size_t size);

// One attribute of a distinguished name as its encoding gives it: the type as a dotted
// OID, the ASN.1 tag of its value and the value's content octets.
struct NameAttribute {
  std::string oid;
  int tag = 0;
  std::string value;
};
// A DER Name (SEQUENCE OF RelativeDistinguishedName), one vector a RDN, in encoding
// order; nothing when the bytes are not exactly one Name.
std::optional<std::vector<std::vector<NameAttribute>>> DecodeName(const uint8_t* der, size_t size);

// The subject's simple display name (first common name, organisational unit,
// organisation or e-mail address, else the first attribute) of a DER certificate, as
// UTF-32 text; nothing when the bytes are not a certificate.
std::optional<std::wstring> SubjectSimpleDisplayName(const uint8_t* der, size_t size);

}  // namespace platform::detail
