// The layer's file calls on real files: CreateFileW making a new file (and never one that
// is there already, nor through a link), WriteFile, and CreateDirectoryW's modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"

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

// Given security attributes, the folder is open to its user alone from the mkdir on,
// whatever the umask; without them it gets the default mode.
TEST_F(FileCalls, CreateDirectoryWithAttributesIsOpenToTheUserAloneUnderAnyUmask) {
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  struct Case {
    mode_t umask;
    bool attributes;
    unsigned mode;
  } cases[] = {{000, true, 0700}, {022, true, 0700}, {077, true, 0700}, {000, false, 0777}, {022, false, 0755}};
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

}  // namespace
