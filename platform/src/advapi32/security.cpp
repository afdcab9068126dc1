// The process token (who runs the process, whether it is elevated), SIDs as text and
// SDDL converted into self-relative security descriptors.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/kernel32/security_descriptor.h"
#include "platform/win32.h"

namespace {

using platform::detail::Ace;
using platform::detail::Sid;

// A token handle: the effective uid when it was opened, as a Windows token keeps the
// identity it was made with, and the access it was opened for.
struct Token {
  uid_t uid;
  DWORD access;
};

// Outlives every static object: handles may still be open at exit.
std::mutex tokensLock;
std::vector<Token*>& Tokens() {
  static auto* tokens = new std::vector<Token*>();
  return *tokens;
}

bool CloseToken(HANDLE handle) {
  std::lock_guard<std::mutex> hold(tokensLock);
  auto& tokens = Tokens();
  const auto it = std::find(tokens.begin(), tokens.end(), handle);
  if (it == tokens.end()) return false;
  delete *it;
  tokens.erase(it);
  return true;
}

std::optional<Token> TokenOf(HANDLE handle) {
  std::lock_guard<std::mutex> hold(tokensLock);
  const auto& tokens = Tokens();
  const auto it = std::find(tokens.begin(), tokens.end(), handle);
  if (it == tokens.end()) return std::nullopt;
  return **it;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::vector<BYTE> SidBytes(const Sid& sid) {
  std::vector<BYTE> bytes;
  platform::detail::AppendSid(sid, bytes);
  return bytes;
}

// A block LocalFree releases, holding `bytes`.
void* LocalCopy(const void* bytes, size_t size) {
  void* block = std::malloc(size);
  if (block) std::memcpy(block, bytes, size);
  return block;
}

// The SDDL subset that security.h lists, read strictly: anything else is malformed.
class SddlReader {
 public:
  explicit SddlReader(std::wstring_view text) : text_(text) {}

  bool Read(platform::detail::SecurityDescriptor& out) {
    if (Take(L"O:") && !(out.owner = ReadSid())) return false;
    if (Take(L"G:") && !(out.group = ReadSid())) return false;
    if (Take(L"D:")) {
      out.daclPresent = true;
      out.control |= SE_DACL_PRESENT;
      for (;;) {
        if (Take(L"P"))
          out.control |= SE_DACL_PROTECTED;
        else if (Take(L"AI"))
          out.control |= SE_DACL_AUTO_INHERITED;
        else if (Take(L"AR"))
          out.control |= SE_DACL_AUTO_INHERIT_REQ;
        else
          break;
      }
      while (Take(L"(")) {
        Ace ace;
        if (!ReadAce(ace)) return false;
        out.dacl.push_back(std::move(ace));
      }
    }
    return at_ == text_.size();
  }

 private:
  bool Take(std::wstring_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // One of the two-letter codes of `names`; its value into `value`.
  template <size_t N>
  bool TakeCode(const std::pair<const wchar_t*, DWORD> (&names)[N], DWORD& value) {
    for (const auto& [name, code] : names)
      if (Take(name)) {
        value = code;
        return true;
      }
    return false;
  }

  // Decimal digits, at most `limit`; false when there are none or too many.
  bool Decimal(uint64_t limit, uint64_t& value) {
    const size_t start = at_;
    value = 0;
    while (at_ < text_.size() && text_[at_] >= L'0' && text_[at_] <= L'9') {
      value = value * 10 + static_cast<uint64_t>(text_[at_++] - L'0');
      if (value > limit) return false;
    }
    return at_ > start;
  }

  // Digits of `base` (8 or 16): false when there are fewer than `minDigits` or more than
  // `maxDigits`.
  bool Digits(int base, size_t minDigits, size_t maxDigits, uint64_t& value) {
    size_t count = 0;
    value = 0;
    while (at_ < text_.size()) {
      const wchar_t c = text_[at_];
      int digit = -1;
      if (c >= L'0' && c <= L'9') digit = c - L'0';
      if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
      if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
      if (digit < 0 || digit >= base) break;
      if (++count > maxDigits) return false;
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      ++at_;
    }
    return count >= minDigits;
  }

  // "S-1-<authority>-<sub>..." (the authority in decimal below 2^32, else "0x" and twelve
  // hexadecimal digits; one to fifteen sub-authorities) or an alias.
  std::optional<Sid> ReadSid() {
    static const std::pair<const wchar_t*, Sid> aliases[] = {
        {L"BA", platform::detail::AdministratorsSid()},
        {L"SY", platform::detail::SystemSid()},
        {L"WD", Sid{1, {0}}},
        {L"BU", Sid{5, {32, 545}}},
        {L"AU", Sid{5, {11}}},
        {L"CO", Sid{3, {0}}},
        {L"OW", Sid{3, {4}}},
    };
    if (Take(L"S-1-")) {
      Sid sid;
      if (Take(L"0x")) {
        if (!Digits(16, 12, 12, sid.authority)) return std::nullopt;
      } else if (!Decimal(UINT32_MAX, sid.authority)) {
        return std::nullopt;
      }
      while (Take(L"-")) {
        uint64_t part = 0;
        if (!Decimal(UINT32_MAX, part) || sid.subAuthorities.size() == platform::detail::kSidMaxSubAuthorities)
          return std::nullopt;
        sid.subAuthorities.push_back(static_cast<DWORD>(part));
      }
      if (sid.subAuthorities.empty()) return std::nullopt;
      return sid;
    }
    for (const auto& [name, sid] : aliases)
      if (Take(name)) return sid;
    return std::nullopt;
  }

  // "A;flags;rights;;;sid)" after the opening parenthesis.
  bool ReadAce(Ace& ace) {
    if (Take(L"A"))
      ace.type = platform::detail::kAceAccessAllowed;
    else if (Take(L"D"))
      ace.type = platform::detail::kAceAccessDenied;
    else
      return false;
    if (!Take(L";")) return false;
    static const std::pair<const wchar_t*, DWORD> flags[] = {
        {L"OI", OBJECT_INHERIT_ACE}, {L"CI", CONTAINER_INHERIT_ACE}, {L"NP", NO_PROPAGATE_INHERIT_ACE},
        {L"IO", INHERIT_ONLY_ACE},   {L"ID", INHERITED_ACE},
    };
    for (DWORD flag = 0; TakeCode(flags, flag);) ace.flags |= static_cast<BYTE>(flag);
    if (!Take(L";") || !ReadRights(ace.mask) || !Take(L";;;")) return false;
    const auto sid = ReadSid();
    if (!sid || !Take(L")")) return false;
    ace.sid = *sid;
    return true;
  }

  // Rights codes ("FA", "FRFX") or one number: "0x" hexadecimal, "0" octal, or decimal.
  bool ReadRights(DWORD& mask) {
    static const std::pair<const wchar_t*, DWORD> rights[] = {
        {L"FA", FILE_ALL_ACCESS},  {L"FR", FILE_GENERIC_READ}, {L"FW", FILE_GENERIC_WRITE},
        {L"FX", FILE_GENERIC_EXECUTE}, {L"GA", GENERIC_ALL},   {L"GR", GENERIC_READ},
        {L"GW", GENERIC_WRITE},    {L"GX", GENERIC_EXECUTE},
    };
    mask = 0;
    uint64_t number = 0;
    if (Take(L"0x")) {
      if (!Digits(16, 1, 8, number)) return false;
    } else if (Take(L"0")) {
      if (!Digits(8, 0, 11, number) || number > UINT32_MAX) return false;
    } else if (at_ < text_.size() && text_[at_] >= L'1' && text_[at_] <= L'9') {
      if (!Decimal(UINT32_MAX, number)) return false;
    } else {
      bool any = false;
      for (DWORD right = 0; TakeCode(rights, right); any = true) mask |= right;
      return any;
    }
    mask = static_cast<DWORD>(number);
    return true;
  }

  std::wstring_view text_;
  size_t at_ = 0;
};

// The self-relative form: the header, then the owner, the group and the DACL.
std::optional<std::vector<BYTE>> WriteDescriptor(const platform::detail::SecurityDescriptor& descriptor) {
  using namespace platform::detail;
  std::vector<BYTE> out(kDescriptorHeaderSize, 0);
  const auto putWord = [&out](size_t at, WORD value) {
    out[at] = static_cast<BYTE>(value);
    out[at + 1] = static_cast<BYTE>(value >> 8);
  };
  const auto putDword = [&out](size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  const auto appendDword = [&out](DWORD value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  out[0] = kDescriptorRevision;
  putWord(2, descriptor.control | kControlSelfRelative);
  if (descriptor.owner) {
    putDword(4, static_cast<DWORD>(out.size()));
    AppendSid(*descriptor.owner, out);
  }
  if (descriptor.group) {
    putDword(8, static_cast<DWORD>(out.size()));
    AppendSid(*descriptor.group, out);
  }
  if (descriptor.daclPresent) {
    size_t aclSize = kAclHeaderSize;
    for (const Ace& ace : descriptor.dacl) aclSize += kAceHeaderSize + kAceMaskSize + SidSize(ace.sid);
    if (aclSize > UINT16_MAX) return std::nullopt;  // more than an ACL's size can say
    const size_t aclAt = out.size();
    putDword(16, static_cast<DWORD>(aclAt));
    out.resize(aclAt + kAclHeaderSize, 0);
    out[aclAt] = kAclRevision;
    putWord(aclAt + 2, static_cast<WORD>(aclSize));
    putWord(aclAt + 4, static_cast<WORD>(descriptor.dacl.size()));
    for (const Ace& ace : descriptor.dacl) {
      out.push_back(ace.type);
      out.push_back(ace.flags);
      const size_t aceSize = kAceHeaderSize + kAceMaskSize + SidSize(ace.sid);
      out.push_back(static_cast<BYTE>(aceSize));
      out.push_back(static_cast<BYTE>(aceSize >> 8));
      appendDword(ace.mask);
      AppendSid(ace.sid, out);
    }
  }
  return out;
}

}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
  if (desiredAccess & ~static_cast<DWORD>(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  static std::once_flag registered;
  std::call_once(registered, [] { platform::detail::RegisterHandleRelease(CloseToken); });
  auto* opened = new Token{::geteuid(), desiredAccess};
  {
    std::lock_guard<std::mutex> hold(tokensLock);
    Tokens().push_back(opened);
  }
  *token = opened;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, LPDWORD returnLength) {
  const auto opened = TokenOf(token);
  if (!opened) return Fail(ERROR_INVALID_HANDLE);
  if (!(opened->access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  if (!returnLength) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> block;
  switch (informationClass) {
    case TokenUser: {
      // The SID follows the structure, which points at it.
      const std::vector<BYTE> sid = SidBytes(platform::detail::UnixUserSid(opened->uid));
      block.resize(sizeof(TOKEN_USER) + sid.size());
      std::memcpy(block.data() + sizeof(TOKEN_USER), sid.data(), sid.size());
      break;
    }
    case TokenElevation: {
      const TOKEN_ELEVATION elevation{opened->uid == 0 ? 1u : 0u};
      block.resize(sizeof elevation);
      std::memcpy(block.data(), &elevation, sizeof elevation);
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  *returnLength = static_cast<DWORD>(block.size());
  if (informationLength < block.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!information) return Fail(ERROR_INVALID_PARAMETER);
  if (informationClass == TokenUser) {
    TOKEN_USER user{};
    user.User.Sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    user.User.Attributes = 0;
    std::memcpy(block.data(), &user, sizeof user);
  }
  std::memcpy(information, block.data(), block.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
  if (!stringSid) return Fail(ERROR_INVALID_PARAMETER);
  const auto read = platform::detail::ReadSid(static_cast<const BYTE*>(sid), SIZE_MAX);
  if (!read) return Fail(ERROR_INVALID_SID);
  std::wstring text = L"S-1-";
  if (read->authority <= UINT32_MAX) {
    text += std::to_wstring(read->authority);
  } else {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    text += L"0x";
    for (int shift = 44; shift >= 0; shift -= 4) text += hex[(read->authority >> shift) & 0xF];
  }
  for (DWORD part : read->subAuthorities) text += L"-" + std::to_wstring(part);
  auto* copy = static_cast<LPWSTR>(LocalCopy(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *stringSid = copy;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringSecurityDescriptor, DWORD stringSDRevision,
                                                          PSECURITY_DESCRIPTOR* securityDescriptor, PULONG size) {
  if (!stringSecurityDescriptor || !securityDescriptor) return Fail(ERROR_INVALID_PARAMETER);
  if (stringSDRevision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
  platform::detail::SecurityDescriptor parsed;
  if (!SddlReader(stringSecurityDescriptor).Read(parsed)) return Fail(ERROR_INVALID_PARAMETER);
  const auto bytes = WriteDescriptor(parsed);
  if (!bytes) return Fail(ERROR_INVALID_ACL);
  void* copy = LocalCopy(bytes->data(), bytes->size());
  if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *securityDescriptor = copy;
  if (size) *size = static_cast<ULONG>(bytes->size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
