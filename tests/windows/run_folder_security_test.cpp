// The run folder's security descriptor as the real advapi32 makes it from the program's
// SDDL, read back entry by entry: for the test's own elevated token and for the limited
// token linked to it (the token of the same user's unelevated programs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "app/run_folder_security.h"

namespace {

using ::testing::ElementsAre;

struct Entry {
  int type;
  int flags;
  DWORD mask;
  std::wstring sid;
  bool operator==(const Entry& other) const {
    return type == other.type && flags == other.flags && mask == other.mask && sid == other.sid;
  }
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{type " << entry.type << ", flags 0x" << std::hex << entry.flags << ", mask 0x" << entry.mask << std::dec
       << ", " << ::testing::PrintToString(entry.sid) << "}";
}

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"(none)";
  std::wstring result(text);
  LocalFree(text);
  return result;
}

struct Descriptor {
  bool daclPresent = false;
  bool daclProtected = false;
  std::wstring owner;
  std::vector<Entry> entries;
};

Descriptor Read(const std::wstring& sddl) {
  Descriptor read;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      << GetLastError();
  if (!descriptor) return read;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  read.daclProtected = (control & SE_DACL_PROTECTED) != 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  read.owner = SidText(owner);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  read.daclPresent = present && dacl;
  for (DWORD i = 0; read.daclPresent && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Allowed and denied entries share their layout: header, mask, SID.
    const auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    read.entries.push_back(Entry{header->AceType, header->AceFlags, entry->Mask,
                                 SidText(const_cast<DWORD*>(&entry->SidStart))});
  }
  LocalFree(descriptor);
  return read;
}

std::wstring TokenUserSid(HANDLE token) {
  BYTE buffer[512];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return L"(unknown)";
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

bool IsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

constexpr int kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

class RunFolderSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) << GetLastError();
    // The test runs elevated, as the program does.
    ASSERT_TRUE(IsElevated(token));
  }
  void TearDown() override {
    if (token) CloseHandle(token);
  }
  HANDLE token = nullptr;
};

TEST_F(RunFolderSecurityTest, AnElevatedRunsFolderIsAdministratorsAndSystemsAlone) {
  const RunFolderSecurity security = RunFolderSecurityFor(token);
  ASSERT_FALSE(security.sddl.empty()) << security.error;
  const Descriptor read = Read(security.sddl);
  EXPECT_TRUE(read.daclPresent);
  EXPECT_TRUE(read.daclProtected);
  EXPECT_EQ(read.owner, L"S-1-5-32-544");
  EXPECT_THAT(read.entries, ElementsAre(Entry{ACCESS_ALLOWED_ACE_TYPE, kInherited, FILE_ALL_ACCESS, L"S-1-5-18"},
                                        Entry{ACCESS_ALLOWED_ACE_TYPE, kInherited, FILE_ALL_ACCESS, L"S-1-5-32-544"}));
}

TEST_F(RunFolderSecurityTest, AnUnelevatedRunsFolderIsTheUsersAlone) {
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) << GetLastError();
  ASSERT_FALSE(IsElevated(linked.LinkedToken));
  const std::wstring user = TokenUserSid(linked.LinkedToken);
  const RunFolderSecurity security = RunFolderSecurityFor(linked.LinkedToken);
  CloseHandle(linked.LinkedToken);
  ASSERT_FALSE(security.sddl.empty()) << security.error;
  const Descriptor read = Read(security.sddl);
  EXPECT_TRUE(read.daclPresent);
  EXPECT_TRUE(read.daclProtected);
  EXPECT_EQ(read.owner, user);
  EXPECT_THAT(read.entries, ElementsAre(Entry{ACCESS_ALLOWED_ACE_TYPE, kInherited, FILE_ALL_ACCESS, user}));
}

TEST_F(RunFolderSecurityTest, AHandleThatIsNoTokenNamesTheFailedCall) {
  const RunFolderSecurity security = RunFolderSecurityFor(GetCurrentProcess());
  EXPECT_TRUE(security.sddl.empty());
  EXPECT_EQ(std::wstring(security.failedCall ? security.failedCall : L""), L"GetTokenInformation");
  EXPECT_NE(security.error, 0u);
}

}  // namespace
