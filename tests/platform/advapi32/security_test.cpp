// The security calls: the process token as root and as an unprivileged user (real child
// processes), SIDs as text, and SDDL converted into the self-relative binary form, read
// back byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/kernel32/security_descriptor.h"
#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

using platform::detail::Sid;
using platform_test::Identity;

std::string SidText(const Sid& sid) {
  std::vector<BYTE> bytes;
  platform::detail::AppendSid(sid, bytes);
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(bytes.data(), &text)) return "error " + std::to_string(GetLastError());
  std::string narrow = platform::detail::ToUtf8(text);
  LocalFree(text);
  return narrow;
}

std::string Hex(DWORD value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The descriptor SDDL converts into, read back within the size the call reports:
// "control owner group dacl", a DACL as its ACEs "(type,flags,mask,sid)"; or the error.
std::string Convert(const std::wstring& sddl, DWORD revision = SDDL_REVISION_1) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), revision, &descriptor, &size))
    return "error " + std::to_string(GetLastError());
  const auto read = platform::detail::ReadSecurityDescriptor(descriptor, size);
  LocalFree(descriptor);
  if (!read) return "unreadable";
  std::string text = Hex(read->control, 4);
  text += " O=" + (read->owner ? SidText(*read->owner) : "-");
  text += " G=" + (read->group ? SidText(*read->group) : "-");
  text += " D=";
  if (!read->daclPresent) text += "-";
  for (const auto& ace : read->dacl)
    text += "(" + std::string(ace.type == 0 ? "A" : "D") + "," + Hex(ace.flags, 2) + "," + Hex(ace.mask, 8) + "," +
            SidText(ace.sid) + ")";
  return text;
}

std::wstring Repeat(const std::wstring& text, int times) {
  std::wstring out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Sddl, ConvertsTheUnderstoodSubsetAndRefusesTheRest) {
  const std::wstring fifteen = L"O:S-1-5" + Repeat(L"-7", 15);
  const struct {
    std::wstring sddl;
    std::string expected;
  } cases[] = {
      // The two the installer writes.
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
       "9004 O=S-1-5-32-544 G=- D=(A,03,001f01ff,S-1-5-18)(A,03,001f01ff,S-1-5-32-544)"},
      {L"O:S-1-22-1-1000D:P(A;OICI;FA;;;S-1-22-1-1000)", "9004 O=S-1-22-1-1000 G=- D=(A,03,001f01ff,S-1-22-1-1000)"},
      // Aliases.
      {L"O:WDG:BUD:(A;;FA;;;AU)(A;;FA;;;CO)(A;;FA;;;OW)",
       "8004 O=S-1-1-0 G=S-1-5-32-545 D=(A,00,001f01ff,S-1-5-11)(A,00,001f01ff,S-1-3-0)(A,00,001f01ff,S-1-3-4)"},
      // Rights: codes, combined codes, hexadecimal, octal and decimal numbers.
      {L"D:(A;;FR;;;SY)(A;;FW;;;SY)(A;;FX;;;SY)(A;;FRFX;;;SY)",
       "8004 O=- G=- D=(A,00,00120089,S-1-5-18)(A,00,00120116,S-1-5-18)(A,00,001200a0,S-1-5-18)"
       "(A,00,001200a9,S-1-5-18)"},
      {L"D:(A;;GA;;;SY)(A;;GRGWGX;;;SY)",
       "8004 O=- G=- D=(A,00,10000000,S-1-5-18)(A,00,e0000000,S-1-5-18)"},
      {L"D:(A;;0x1f01ff;;;SY)(D;;0xFFFFFFFF;;;WD)(A;;0777;;;SY)(A;;16;;;SY)(A;;0;;;SY)",
       "8004 O=- G=- D=(A,00,001f01ff,S-1-5-18)(D,00,ffffffff,S-1-1-0)(A,00,000001ff,S-1-5-18)(A,00,00000010,S-1-5-18)"
       "(A,00,00000000,S-1-5-18)"},
      // Flags of the DACL and of ACEs.
      {L"D:PAIAR(A;OICINPIOID;FA;;;SY)", "9504 O=- G=- D=(A,1f,001f01ff,S-1-5-18)"},
      {L"D:AR(D;CI;FW;;;BU)", "8104 O=- G=- D=(D,02,00120116,S-1-5-32-545)"},
      // Parts left out.
      {L"", "8000 O=- G=- D=-"},
      {L"O:SY", "8000 O=S-1-5-18 G=- D=-"},
      {L"D:", "8004 O=- G=- D="},
      {L"D:P", "9004 O=- G=- D="},
      // SIDs: identifier authorities in decimal and hexadecimal, fifteen sub-authorities.
      {L"O:S-1-0x0000000000FF-1", "8000 O=S-1-255-1 G=- D=-"},
      {L"O:S-1-0x123456789abc-1", "8000 O=S-1-0x123456789ABC-1 G=- D=-"},
      {L"O:S-1-4294967295-4294967295", "8000 O=S-1-4294967295-4294967295 G=- D=-"},
      {fifteen, "8000 O=" + platform::detail::ToUtf8(fifteen.substr(2)) + " G=- D=-"},
      // Malformed: unclosed or broken ACEs.
      {L"D:(A;;FA;;;SY", "error 87"},
      {L"D:(A;;FA;;;SY)(", "error 87"},
      {L"D:(A;;FA;;SY)", "error 87"},
      {L"D:(A;;FA;;;SY;x)", "error 87"},
      {L"D:(A;;FA;{0};;SY)", "error 87"},
      {L"D:(X;;FA;;;SY)", "error 87"},
      {L"D:(AU;;FA;;;SY)", "error 87"},
      {L"D:(A;XX;FA;;;SY)", "error 87"},
      {L"D:(A;;ZZ;;;SY)", "error 87"},
      {L"D:(A;;;;;SY)", "error 87"},
      {L"D:(A;;0x;;;SY)", "error 87"},
      {L"D:(A;;0x123456789;;;SY)", "error 87"},
      {L"D:(A;;4294967296;;;SY)", "error 87"},
      {L"D:(A;;08;;;SY)", "error 87"},
      {L"D:(A;;FA0x1;;;SY)", "error 87"},
      {L"D:Q(A;;FA;;;SY)", "error 87"},
      // Malformed: unknown aliases and bad SIDs.
      {L"D:(A;;FA;;;XX)", "error 87"},
      {L"O:sy", "error 87"},
      {L"O:S-1-5", "error 87"},
      {L"O:S-1-", "error 87"},
      {L"O:S-1-5-", "error 87"},
      {L"O:S-2-5-18", "error 87"},
      {L"O:S-1-5-4294967296", "error 87"},
      {L"O:S-1-4294967296-1", "error 87"},
      {L"O:S-1-0x12-1", "error 87"},
      {L"O:S-1-0x1234567890123-1", "error 87"},
      {fifteen + L"-7", "error 87"},
      {L"O:", "error 87"},
      // Malformed: parts twice, out of order, unknown, or more text.
      {L"O:SYO:BA", "error 87"},
      {L"D:(A;;FA;;;SY)O:SY", "error 87"},
      {L"D:PD:P", "error 87"},
      {L"S:(AU;;FA;;;WD)", "error 87"},
      {L"X:SY", "error 87"},
      {L"o:SY", "error 87"},
      {L"O:SY ", "error 87"},
      {L" O:SY", "error 87"},
      // An ACL's size is 16 bits: 3276 ACEs of 20 bytes fit, one more does not.
      {L"D:" + Repeat(L"(A;;FA;;;SY)", 3276) + L"(D;;FA;;;WD)", "error 1336"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::detail::ToUtf8(c.sddl.substr(0, 80)));
    EXPECT_EQ(Convert(c.sddl), c.expected);
  }
  const std::string fits = Convert(L"D:" + Repeat(L"(A;;FA;;;SY)", 3276));
  EXPECT_EQ(fits.substr(0, 39), "8004 O=- G=- D=(A,00,001f01ff,S-1-5-18)");
  EXPECT_EQ(fits.size(), 15 + 3276 * std::string("(A,00,001f01ff,S-1-5-18)").size());
}

TEST(Sddl, RevisionAndArgumentsAreChecked) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  for (DWORD revision : {0u, 2u}) {
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SY", revision, &descriptor, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  }
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SY", SDDL_REVISION_1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(descriptor, nullptr);
  // The size is optional.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SY", SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_NE(descriptor, nullptr);
  LocalFree(descriptor);
}

// The elevated installer's descriptor byte by byte, in the self-relative layout Windows
// documents: the header, the owner, then the ACL with its two ACEs.
TEST(Sddl, TheBytesAreTheWindowsSelfRelativeForm) {
  const std::vector<BYTE> expected = {
      0x01, 0x00, 0x04, 0x90,                          // revision, sbz1, control: self-relative, protected, DACL
      0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // owner at 20, no group
      0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00,  // no SACL, DACL at 36
      0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // owner S-1-5-32-544
      0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00,  //
      0x02, 0x00, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00,  // ACL revision 2, 52 bytes, 2 ACEs
      0x00, 0x03, 0x14, 0x00, 0xff, 0x01, 0x1f, 0x00,  // allowed, OI CI, 20 bytes, FILE_ALL_ACCESS
      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // S-1-5-18
      0x12, 0x00, 0x00, 0x00,                          //
      0x00, 0x03, 0x18, 0x00, 0xff, 0x01, 0x1f, 0x00,  // allowed, OI CI, 24 bytes, FILE_ALL_ACCESS
      0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // S-1-5-32-544
      0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00,  //
  };
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                   SDDL_REVISION_1, &descriptor, &size));
  ASSERT_EQ(size, expected.size());
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + size), expected);
  LocalFree(descriptor);
}

TEST(SidText, ValidSidsAsTextAndInvalidOnesRefused) {
  const struct {
    std::vector<BYTE> bytes;
    std::string expected;
  } cases[] = {
      {{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xe8, 3, 0, 0}, "S-1-22-1-1000"},
      {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, "S-1-5-18"},
      {{1, 0, 0, 0, 0, 0, 0, 5}, "S-1-5"},
      {{1, 1, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "S-1-4294967295-4294967295"},
      {{1, 1, 0, 1, 0, 0, 0, 0, 7, 0, 0, 0}, "S-1-0x000100000000-7"},
      {{2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, "error 1337"},
      {{0, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, "error 1337"},
      {{1, 16, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "error 1337"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(const_cast<BYTE*>(c.bytes.data()), &text)) {
      EXPECT_EQ(platform::detail::ToUtf8(text), c.expected);
      LocalFree(text);
    } else {
      EXPECT_EQ("error " + std::to_string(GetLastError()), c.expected);
      EXPECT_EQ(text, nullptr);
    }
  }
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(nullptr, &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  BYTE system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_FALSE(ConvertSidToStringSidW(system, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// TokenUser with the two-call pattern, the SID text, a short buffer, TokenElevation, as
// the installer asks them; "user elevated" or the first failure.
std::string AskToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "open: " + std::to_string(GetLastError());
  std::string result;
  DWORD needed = 0;
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    result += " sizing did not fail with ERROR_INSUFFICIENT_BUFFER;";
  if (needed != sizeof(TOKEN_USER) + 16) result += " size " + std::to_string(needed) + ";";
  std::vector<BYTE> buffer(needed + 8, 0xAA);
  DWORD length = 0;
  if (GetTokenInformation(token, TokenUser, buffer.data(), needed - 1, &length) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || length != needed ||
      buffer != std::vector<BYTE>(needed + 8, 0xAA))
    result += " a short buffer was not refused untouched;";
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &length) || length != needed) {
    result += " TokenUser failed;";
  } else {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (user->User.Sid != buffer.data() + sizeof(TOKEN_USER) || user->User.Attributes != 0)
      result += " the SID is not in the buffer;";
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(user->User.Sid, &text)) {
      result = platform::detail::ToUtf8(text) + result;
      LocalFree(text);
    }
    if (buffer[needed] != 0xAA) result += " wrote past the size;";
  }
  TOKEN_ELEVATION elevation{7};
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) ||
      length != sizeof elevation)
    result += " TokenElevation failed;";
  else
    result += " elevated=" + std::to_string(elevation.TokenIsElevated);
  if (!CloseHandle(token)) result += " CloseHandle failed;";
  return result;
}

class TokenAs : public ::testing::TestWithParam<Identity> {};

TEST_P(TokenAs, TellsTheEffectiveUserAndWhetherItIsRoot) {
  std::string unavailable;
  const auto said = platform_test::IdentityChildInNewFolder(
      GetParam(), [](const std::string&) { return AskToken(); }, unavailable);
  if (!said) {
    if (unavailable.rfind("no user namespace", 0) == 0) GTEST_SKIP() << unavailable;
    FAIL() << unavailable;
  }
  const bool root = GetParam() != Identity::Unprivileged;
  const uid_t uid = root ? 0 : platform_test::UnprivilegedUid();
  EXPECT_EQ(*said, "S-1-22-1-" + std::to_string(uid) + (root ? " elevated=1" : " elevated=0"));
}

INSTANTIATE_TEST_SUITE_P(Identities, TokenAs,
                         ::testing::Values(Identity::Root, Identity::Unprivileged, Identity::NamespaceRoot),
                         [](const auto& info) { return std::string(platform_test::IdentityName(info.param)); });

// A token keeps the identity it was opened with: root's token still says root after the
// process has taken another effective uid, and a token opened then says the new one.
TEST(Token, KeepsTheUserItWasOpenedWith) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the effective uid needs root";
  const uid_t other = platform_test::UnprivilegedUid();
  const int status = platform_test::InChild([other] {
    HANDLE before = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &before) || ::seteuid(other) != 0) return 10;
    const std::string after = AskToken();
    if (after != "S-1-22-1-" + std::to_string(other) + " elevated=0") return 11;
    TOKEN_ELEVATION elevation{};
    DWORD length = 0;
    if (!GetTokenInformation(before, TokenElevation, &elevation, sizeof elevation, &length) ||
        elevation.TokenIsElevated != 1)
      return 12;
    return CloseHandle(before) ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
}

TEST(Token, RefusesOtherProcessesAccessesClassesAndHandles) {
  HANDLE token = nullptr;
  // Only the current process, only TOKEN_QUERY.
  EXPECT_FALSE(OpenProcessToken(nullptr, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | 0x0020, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(token, nullptr);

  // A token opened for no access answers nothing.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &token));
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(token));

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // Another class.
  BYTE buffer[256];
  EXPECT_FALSE(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), buffer, sizeof buffer, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A short buffer for TokenElevation.
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, buffer, 3, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, sizeof(TOKEN_ELEVATION));
  // The process pseudo handle, a file handle and a closed token are no tokens.
  HANDLE file = CreateFileW(L"/proc/self/status", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(token));
  for (HANDLE notToken : {GetCurrentProcess(), file, token, static_cast<HANDLE>(nullptr)}) {
    EXPECT_FALSE(GetTokenInformation(notToken, TokenElevation, &elevation, sizeof elevation, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(CloseHandle(token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
