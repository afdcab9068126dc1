// The binary forms of SIDs and self-relative security descriptors, as Windows lays them
// out, for the layer's own sources: kernel32 reads them (CreateDirectoryW), advapi32
// writes them (the token's SID, SDDL conversion).
//
// SID: Revision (1 byte, 1), SubAuthorityCount (1 byte, at most 15), IdentifierAuthority
// (6 bytes, big-endian), then SubAuthorityCount 32-bit sub-authorities (little-endian).
// ACL: AclRevision (1 byte, 2 or 4), Sbz1, AclSize (16 bits, the header and every ACE),
// AceCount (16 bits), Sbz2, then the ACEs. ACE: AceType (1 byte), AceFlags (1 byte),
// AceSize (16 bits, a multiple of 4, the whole ACE); access-allowed and access-denied ACEs
// go on with Mask (32 bits) and the SID.
// Self-relative descriptor: Revision (1 byte, 1), Sbz1, Control (16 bits, SE_SELF_RELATIVE
// set), then the 32-bit offsets of the owner, the group, the SACL and the DACL from the
// descriptor's start (0: none). Every number is little-endian unless said otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/wintypes.h"

namespace platform::detail {

constexpr BYTE kSidRevision = 1;
constexpr size_t kSidMaxSubAuthorities = 15;
constexpr size_t kSidHeaderSize = 8;  // revision, count, authority
constexpr BYTE kAclRevision = 2;
constexpr BYTE kAclRevisionDs = 4;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;
constexpr size_t kAceMaskSize = 4;
constexpr BYTE kAceAccessAllowed = 0;
constexpr BYTE kAceAccessDenied = 1;
constexpr BYTE kAceInheritOnly = 0x08;
constexpr BYTE kDescriptorRevision = 1;
constexpr size_t kDescriptorHeaderSize = 20;
constexpr WORD kControlDaclPresent = 0x0004;
constexpr WORD kControlSelfRelative = 0x8000;
constexpr uint64_t kLargestAuthority = 0xFFFFFFFFFFFFull;  // 48 bits

struct Sid {
  uint64_t authority = 0;
  std::vector<DWORD> subAuthorities;
  bool operator==(const Sid& other) const {
    return authority == other.authority && subAuthorities == other.subAuthorities;
  }
  bool operator!=(const Sid& other) const { return !(*this == other); }
};

// The SIDs the layer knows: the Unix user (S-1-22-1-uid), Administrators (S-1-5-32-544)
// and SYSTEM (S-1-5-18).
Sid UnixUserSid(uid_t uid);
Sid AdministratorsSid();
Sid SystemSid();

struct Ace {
  BYTE type = 0;
  BYTE flags = 0;
  DWORD mask = 0;  // access-allowed and access-denied ACEs only
  Sid sid;         // likewise
};

struct SecurityDescriptor {
  WORD control = kControlSelfRelative;
  std::optional<Sid> owner;
  std::optional<Sid> group;
  bool daclPresent = false;
  bool nullDacl = false;  // present with no ACL at all: everyone may do everything
  std::vector<Ace> dacl;
};

// The SID at `data`, which holds at most `size` bytes; nullopt when it is not well formed
// or does not fit. `used` receives its size.
std::optional<Sid> ReadSid(const BYTE* data, size_t size, size_t* used = nullptr);
size_t SidSize(const Sid& sid);
void AppendSid(const Sid& sid, std::vector<BYTE>& out);

// The self-relative descriptor at `data`, of at most `size` bytes (a caller who does not
// know the size gives SIZE_MAX: the descriptor's own offsets and sizes are then trusted
// to lie within it). nullopt when it is not well formed: a revision other than 1, not
// self-relative, an offset into the header or not 32-bit aligned, a SID or an ACL that is
// not well formed, ACEs that overrun their ACL or an ACE its SID. The SACL is not read.
std::optional<SecurityDescriptor> ReadSecurityDescriptor(const void* data, size_t size);

}  // namespace platform::detail
