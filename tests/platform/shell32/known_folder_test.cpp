// SHGetKnownFolderPath: the 64-bit program-files folder of the Wine prefix.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

using platform_test::Folder;

class KnownFolder : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("WINEPREFIX"); }
  Folder prefix;
};

TEST_F(KnownFolder, ProgramFilesIsTheWinePrefixFolderWhenItExists) {
  const std::string programFiles = prefix.Path() + "/drive_c/Program Files";
  ASSERT_EQ(std::system(("mkdir -p '" + programFiles + "'").c_str()), 0);
  ::setenv("WINEPREFIX", (prefix.Path() + "/").c_str(), 1);
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, &path), S_OK);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::wstring(path), std::wstring(programFiles.begin(), programFiles.end()));
  CoTaskMemFree(path);
}

TEST_F(KnownFolder, FailsWithoutTheFolderOrForAnotherFolderId) {
  ::setenv("WINEPREFIX", prefix.Path().c_str(), 1);  // a prefix with no drive_c
  PWSTR path = reinterpret_cast<PWSTR>(1);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, &path),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path, nullptr);

  ASSERT_EQ(std::system(("mkdir -p '" + prefix.Path() + "/drive_c/Program Files'").c_str()), 0);
  KNOWNFOLDERID other = FOLDERID_ProgramFilesX64;
  other.Data1 ^= 1;
  path = reinterpret_cast<PWSTR>(1);
  EXPECT_TRUE(FAILED(SHGetKnownFolderPath(other, 0, nullptr, &path)));
  EXPECT_EQ(path, nullptr);
}

}  // namespace
