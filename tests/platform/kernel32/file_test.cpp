// The layer's file calls on real files: CreateFileW making a new file (and never one that
// is there already, nor through a link), WriteFile, and CreateDirectoryW's modes: the
// default one, and the ones security descriptors become, as root and as another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

std::wstring Wide(const std::string& path) { return platform::detail::FromUtf8(path); }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A fresh folder for one test, removed with what it holds.
class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kp-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

  HANDLE CreateNew(const std::string& path) {
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  std::string folder;
};

TEST_F(FileCalls, CreateNewMakesTheFileAndWriteFileFillsIt) {
  const std::string path = folder + "/new.exe";
  const HANDLE file = CreateNew(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string block(100000, 'k');
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
  EXPECT_EQ(written, block.size());
  EXPECT_TRUE(WriteFile(file, "end", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Read(path), block + "end");

  // A handle that is no file handle takes nothing.
  written = 7;
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(written, 0u);
}

// Whatever is at the path already is not this caller's: CREATE_NEW fails as on Windows,
// leaves a file as it was and never follows a link, dangling or not.
TEST_F(FileCalls, CreateNewRefusesAnythingThatIsThereAndFollowsNoLink) {
  const std::string existing = folder + "/existing.exe";
  Write(existing, "theirs");
  const std::string linkToFile = folder + "/link-to-file.exe";
  ASSERT_EQ(::symlink(existing.c_str(), linkToFile.c_str()), 0);
  const std::string target = folder + "/target.exe";
  const std::string dangling = folder + "/dangling.exe";
  ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
  const std::string subFolder = folder + "/sub";
  ASSERT_EQ(::mkdir(subFolder.c_str(), 0700), 0);

  for (const std::string& path : {existing, linkToFile, dangling, subFolder}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CreateNew(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  }
  EXPECT_EQ(Read(existing), "theirs");
  EXPECT_FALSE(Exists(target)) << "the dangling link was followed";

  // A missing folder on the way is "path not found".
  EXPECT_EQ(CreateNew(folder + "/missing/new.exe"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Without a descriptor (no attributes, or attributes that hold none) a folder has the
// default mode, 0777 less the umask.
TEST_F(FileCalls, CreateDirectoryWithoutADescriptorHasTheDefaultMode) {
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  struct Case {
    mode_t umask;
    bool attributes;
    unsigned mode;
  } cases[] = {{000, true, 0777}, {022, true, 0755},  {077, true, 0700},
               {000, false, 0777}, {022, false, 0755}, {077, false, 0700}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = folder + "/made-" + std::to_string(n++);
    SCOPED_TRACE(path);
    const mode_t previous = ::umask(c.umask);
    const BOOL made = CreateDirectoryW(Wide(path).c_str(), c.attributes ? &attributes : nullptr);
    ::umask(previous);
    ASSERT_TRUE(made);
    EXPECT_EQ(ModeOf(path), c.mode);
  }
  EXPECT_FALSE(CreateDirectoryW(Wide(folder + "/made-0").c_str(), &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(Wide(folder + "/missing/made").c_str(), &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// "mode 0700" or "error N" for a folder made at `path` with `descriptor` under `mask`.
std::string MakeWith(const std::string& path, void* descriptor, mode_t mask) {
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  const mode_t previous = ::umask(mask);
  const BOOL made = CreateDirectoryW(Wide(path).c_str(), &attributes);
  const DWORD error = GetLastError();
  ::umask(previous);
  if (!made) return (Exists(path) ? "made anyway, error " : "error ") + std::to_string(error);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return "not the user's";
  char text[16];
  std::snprintf(text, sizeof text, "mode %04o", info.st_mode & 07777);
  return text;
}

// The descriptor SDDL converts into, "<me>" standing for the user's own SID.
std::vector<BYTE> Descriptor(std::string sddl) {
  const std::string me = "S-1-22-1-" + std::to_string(::geteuid());
  for (size_t at; (at = sddl.find("<me>")) != std::string::npos;) sddl.replace(at, 4, me);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &descriptor, &size))
    return {};
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  std::vector<BYTE> copy(bytes, bytes + size);
  LocalFree(descriptor);
  return copy;
}

// Folders made with descriptors, as root (Administrators and SYSTEM are the user then)
// and as an unprivileged user, each in a child process that has become that user.
struct DescriptorCase {
  const char* sddl;
  mode_t umask;
  const char* asRoot;
  const char* asUser;
};
const DescriptorCase descriptorCases[] = {
    // The installer's two descriptors.
    {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 022, "mode 0700", "error 1307"},
    {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 000, "mode 0700", "error 1307"},
    {"O:<me>D:P(A;OICI;FA;;;<me>)", 022, "mode 0700", "mode 0700"},
    {"O:<me>D:P(A;OICI;FA;;;<me>)", 000, "mode 0700", "mode 0700"},
    {"O:<me>D:P(A;OICI;FA;;;<me>)", 077, "mode 0700", "mode 0700"},
    // Rights to bits.
    {"D:(A;;FRFX;;;<me>)", 000, "mode 0500", "mode 0500"},
    {"D:(A;;FW;;;<me>)", 000, "mode 0200", "mode 0200"},
    {"D:(A;;0x3;;;<me>)", 000, "mode 0600", "mode 0600"},
    {"D:(A;;0x20;;;<me>)", 000, "mode 0100", "mode 0100"},
    {"D:(A;;GA;;;<me>)", 000, "mode 0700", "mode 0700"},
    {"D:(A;;GR;;;<me>)(A;;GX;;;<me>)", 000, "mode 0500", "mode 0500"},
    {"D:(A;;GW;;;<me>)", 000, "mode 0200", "mode 0200"},
    {"D:(A;;0x100000;;;<me>)", 000, "mode 0000", "mode 0000"},
    {"D:P", 000, "mode 0000", "mode 0000"},
    {"O:SYD:(A;;FR;;;SY)(A;;FX;;;BA)", 000, "mode 0500", "error 1307"},
    {"D:(A;;FA;;;BA)", 000, "mode 0700", "error 50"},
    // What passes only to what is made inside does not count.
    {"D:(A;OICIIO;FA;;;WD)(D;OICIIO;FA;;;<me>)(A;;FR;;;<me>)", 000, "mode 0400", "mode 0400"},
    // No DACL: the default mode.
    {"O:<me>", 022, "mode 0755", "mode 0755"},
    {"O:<me>", 000, "mode 0777", "mode 0777"},
    {"", 077, "mode 0700", "mode 0700"},
    // An owner who is someone else.
    {"O:S-1-22-1-4242D:(A;;FA;;;<me>)", 022, "error 1307", "error 1307"},
    {"O:WD", 022, "error 1307", "error 1307"},
    // More than a mode holds: others, everyone, a denial.
    {"D:(A;;FA;;;<me>)(A;;FR;;;WD)", 022, "error 50", "error 50"},
    {"D:(A;;FA;;;<me>)(A;;FR;;;S-1-22-1-4242)", 022, "error 50", "error 50"},
    {"D:(A;;FA;;;<me>)(A;;FR;;;BU)", 022, "error 50", "error 50"},
    {"D:(A;;FA;;;CO)", 022, "error 50", "error 50"},
    {"D:(D;;FW;;;<me>)(A;;FA;;;<me>)", 022, "error 50", "error 50"},
};

class DescriptorAs : public ::testing::TestWithParam<platform_test::Identity> {};

TEST_P(DescriptorAs, BecomesTheFolderModeOrTheReasonItCannot) {
  std::string unavailable;
  const auto said = platform_test::IdentityChildInNewFolder(
      GetParam(),
      [](const std::string& inside) {
        std::string lines;
        int n = 0;
        for (const DescriptorCase& c : descriptorCases) {
          std::vector<BYTE> descriptor = Descriptor(c.sddl);
          const std::string result = descriptor.empty() ? "no descriptor"
                                                        : MakeWith(inside + "/" + std::to_string(n++),
                                                                   descriptor.data(), c.umask);
          lines += std::string(c.sddl) + " umask " + std::to_string(c.umask) + ": " + result + "\n";
        }
        return lines;
      },
      unavailable);
  if (!said) {
    if (unavailable.rfind("no user namespace", 0) == 0) GTEST_SKIP() << unavailable;
    FAIL() << unavailable;
  }
  std::string expected;
  for (const DescriptorCase& c : descriptorCases)
    expected += std::string(c.sddl) + " umask " + std::to_string(c.umask) + ": " +
                (GetParam() == platform_test::Identity::Unprivileged ? c.asUser : c.asRoot) + "\n";
  EXPECT_EQ(*said, expected);
}

INSTANTIATE_TEST_SUITE_P(Identities, DescriptorAs,
                         ::testing::Values(platform_test::Identity::Root, platform_test::Identity::Unprivileged,
                                           platform_test::Identity::NamespaceRoot),
                         [](const auto& info) { return std::string(platform_test::IdentityName(info.param)); });

// Descriptors that are not well formed, each one fault in the user's own descriptor
// "O:<me>D:(A;;FA;;;<me>)": the header (20 bytes), the owner at 20 (16 bytes), the ACL at
// 36 (8 bytes) and its ACE at 44 (type, flags, size, mask, SID at 52). The bytes lie in a
// larger zeroed buffer, so a fault read past the descriptor reads zeros, not beyond.
TEST_F(FileCalls, MalformedDescriptorsAreRefusedAndNothingIsMade) {
  const std::vector<BYTE> good = Descriptor("O:<me>D:(A;;FA;;;<me>)");
  ASSERT_EQ(good.size(), 68u);
  const struct {
    const char* fault;
    size_t at;
    std::vector<BYTE> bytes;
    std::string expected;
  } cases[] = {
      {"none", 0, {}, "mode 0700"},
      {"descriptor revision 0", 0, {0}, "error 1338"},
      {"descriptor revision 2", 0, {2}, "error 1338"},
      {"not self-relative", 3, {0x00}, "error 1338"},
      {"owner inside the header", 4, {8}, "error 1338"},
      {"owner not aligned", 4, {22}, "error 1338"},
      {"owner SID revision 2", 20, {2}, "error 1338"},
      {"owner SID of 16 sub-authorities", 21, {16}, "error 1338"},
      {"group inside the header", 8, {4}, "error 1338"},
      {"DACL where nothing is", 16, {200}, "error 1338"},
      {"ACL revision 3", 36, {3}, "error 1338"},
      {"ACL smaller than its header", 38, {4, 0}, "error 1338"},
      {"two ACEs in the room of one", 40, {2}, "error 1338"},
      {"ACE smaller than its SID", 46, {20}, "error 1338"},
      {"ACE size not a multiple of 4", 46, {26}, "error 1338"},
      {"ACE larger than the ACL", 46, {28}, "error 1338"},
      {"ACE SID revision 0", 52, {0}, "error 1338"},
      // Well formed, but more than a mode holds: a null DACL lets everyone do
      // everything; an ACE of another type (a system-audit one) means nothing to a mode.
      {"null DACL", 16, {0}, "error 50"},
      {"audit ACE", 44, {2}, "error 50"},
      {"inherit-only audit ACE", 44, {2, 0x08}, "mode 0000"},
      {"no DACL, an offset all the same", 2, {0x00}, "mode 0777"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<BYTE> buffer(512, 0);
    std::copy(good.begin(), good.end(), buffer.begin());
    std::copy(c.bytes.begin(), c.bytes.end(), buffer.begin() + static_cast<long>(c.at));
    EXPECT_EQ(MakeWith(folder + "/" + std::to_string(n++), buffer.data(), 000), c.expected);
  }
}

}  // namespace
