// Reading SIDs and self-relative security descriptors (the layout is in the header).
#include "platform/src/kernel32/security_descriptor.h"

#include <cstring>

namespace platform::detail {
namespace {

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Dword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

// The ACL at `data` of at most `size` bytes; its ACEs into `aces`.
bool ReadAcl(const BYTE* data, size_t size, std::vector<Ace>& aces) {
  if (size < kAclHeaderSize) return false;
  if (data[0] != kAclRevision && data[0] != kAclRevisionDs) return false;
  const size_t aclSize = Word(data + 2);
  const size_t count = Word(data + 4);
  if (aclSize < kAclHeaderSize || aclSize > size) return false;
  size_t at = kAclHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    if (aclSize - at < kAceHeaderSize) return false;
    const BYTE* ace = data + at;
    const size_t aceSize = Word(ace + 2);
    if (aceSize < kAceHeaderSize || aceSize % 4 != 0 || aceSize > aclSize - at) return false;
    Ace entry;
    entry.type = ace[0];
    entry.flags = ace[1];
    if (entry.type == kAceAccessAllowed || entry.type == kAceAccessDenied) {
      if (aceSize < kAceHeaderSize + kAceMaskSize) return false;
      entry.mask = Dword(ace + kAceHeaderSize);
      const auto sid = ReadSid(ace + kAceHeaderSize + kAceMaskSize, aceSize - kAceHeaderSize - kAceMaskSize);
      if (!sid) return false;
      entry.sid = *sid;
    }
    aces.push_back(std::move(entry));
    at += aceSize;
  }
  return true;
}

// Where a part starts: an offset past the header, 32-bit aligned, inside the descriptor.
bool PartAt(DWORD offset, size_t size) {
  return offset >= kDescriptorHeaderSize && offset % 4 == 0 && offset < size;
}

}  // namespace

Sid UnixUserSid(uid_t uid) { return Sid{22, {1, static_cast<DWORD>(uid)}}; }
Sid AdministratorsSid() { return Sid{5, {32, 544}}; }
Sid SystemSid() { return Sid{5, {18}}; }

std::optional<Sid> ReadSid(const BYTE* data, size_t size, size_t* used) {
  if (!data || size < kSidHeaderSize || data[0] != kSidRevision || data[1] > kSidMaxSubAuthorities) return std::nullopt;
  const size_t count = data[1];
  if (size - kSidHeaderSize < count * 4) return std::nullopt;
  Sid sid;
  for (int i = 2; i < 8; ++i) sid.authority = (sid.authority << 8) | data[i];
  for (size_t i = 0; i < count; ++i) sid.subAuthorities.push_back(Dword(data + kSidHeaderSize + 4 * i));
  if (used) *used = kSidHeaderSize + 4 * count;
  return sid;
}

size_t SidSize(const Sid& sid) { return kSidHeaderSize + 4 * sid.subAuthorities.size(); }

void AppendSid(const Sid& sid, std::vector<BYTE>& out) {
  out.push_back(kSidRevision);
  out.push_back(static_cast<BYTE>(sid.subAuthorities.size()));
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(sid.authority >> shift));
  for (DWORD part : sid.subAuthorities)
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(part >> shift));
}

std::optional<SecurityDescriptor> ReadSecurityDescriptor(const void* data, size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  if (!bytes || size < kDescriptorHeaderSize || bytes[0] != kDescriptorRevision) return std::nullopt;
  SecurityDescriptor descriptor;
  descriptor.control = Word(bytes + 2);
  if (!(descriptor.control & kControlSelfRelative)) return std::nullopt;
  const DWORD ownerAt = Dword(bytes + 4);
  const DWORD groupAt = Dword(bytes + 8);
  const DWORD daclAt = Dword(bytes + 16);
  if (ownerAt) {
    if (!PartAt(ownerAt, size) || !(descriptor.owner = ReadSid(bytes + ownerAt, size - ownerAt))) return std::nullopt;
  }
  if (groupAt) {
    if (!PartAt(groupAt, size) || !(descriptor.group = ReadSid(bytes + groupAt, size - groupAt))) return std::nullopt;
  }
  // A DACL offset without SE_DACL_PRESENT means nothing.
  descriptor.daclPresent = (descriptor.control & kControlDaclPresent) != 0;
  if (descriptor.daclPresent) {
    if (!daclAt)
      descriptor.nullDacl = true;
    else if (!PartAt(daclAt, size) || !ReadAcl(bytes + daclAt, size - daclAt, descriptor.dacl))
      return std::nullopt;
  }
  return descriptor;
}

}  // namespace platform::detail
