// The program files CreateProcessW and ShellExecuteW start: which files are Windows images
// (started through wine), and the PATH search for a program's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "tests/support/test_files.h"

namespace {

using kp_test::Fixture;
using kp_test::TempFolder;
using kp_test::WriteBytes;

// A DOS header of 64 bytes: "MZ", zeros, and e_lfanew (little-endian) at 0x3C.
std::string DosHeader(uint32_t peOffset) {
  std::string header(64, '\0');
  header[0] = 'M';
  header[1] = 'Z';
  for (int i = 0; i < 4; ++i) header[0x3C + i] = static_cast<char>(peOffset >> (8 * i));
  return header;
}

TEST(IsPeImage, MzThenThePeSignatureWhereTheDosHeaderPoints) {
  TempFolder folder;
  const std::string pe("PE\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
    bool image;
  } cases[] = {
      {"signature right after the header", DosHeader(64) + pe, true},
      {"signature further on", DosHeader(200) + std::string(136, 'x') + pe + "rest", true},
      {"signature elsewhere than e_lfanew says", DosHeader(200) + pe + std::string(200, 'x'), false},
      {"signature cut short", DosHeader(64) + std::string("PE\0", 3), false},
      {"e_lfanew past the end", DosHeader(4096) + pe, false},
      {"e_lfanew zero (the MZ itself)", DosHeader(0) + pe, false},
      {"header shorter than 64 bytes", std::string("MZ") + std::string(20, '\0'), false},
      {"no MZ", "ZM" + DosHeader(64).substr(2) + pe, false},
      {"a shell script", "#!/bin/sh\nexit 0\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const boost::filesystem::path file = folder.path() / "file";
    WriteBytes(file, c.bytes);
    EXPECT_EQ(platform::detail::IsPeImage(file.string()), c.image) << c.name;
  }
  EXPECT_TRUE(platform::detail::IsPeImage(Fixture("kp_installer_exit0").string()));
  EXPECT_FALSE(platform::detail::IsPeImage((folder.path() / "missing.exe").string()));
  EXPECT_FALSE(platform::detail::IsPeImage(folder.path().string()));
}

// Sets PATH (and optionally the working folder) for the scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (old) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
    char here[4096];
    if (::getcwd(here, sizeof here)) folder_ = here;
  }
  ~ScopedPath() {
    if (had_) ::setenv("PATH", saved_.c_str(), 1);
    else ::unsetenv("PATH");
    if (!folder_.empty() && ::chdir(folder_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << folder_;
  }

 private:
  bool had_ = false;
  std::string saved_, folder_;
};

TEST(FindOnPath, TheFirstExecutableRegularFileAsExecvpFindsIt) {
  TempFolder root;
  const boost::filesystem::path plain = root.path() / "plain", folder = root.path() / "folder",
                                program = root.path() / "program", here = root.path() / "here";
  for (const auto& dir : {plain, folder, program, here}) boost::filesystem::create_directory(dir);
  // Skipped: a file without the execute bit, and a folder of the name.
  WriteBytes(plain / "prog", "#!/bin/sh\n");
  ::chmod((plain / "prog").c_str(), 0644);
  boost::filesystem::create_directory(folder / "prog");
  WriteBytes(program / "prog", "#!/bin/sh\n");
  ::chmod((program / "prog").c_str(), 0755);
  WriteBytes(here / "prog", "#!/bin/sh\n");
  ::chmod((here / "prog").c_str(), 0755);

  {
    ScopedPath path(plain.string() + ":" + folder.string() + ":" + program.string());
    EXPECT_EQ(platform::detail::FindOnPath("prog"), (program / "prog").string());
    EXPECT_EQ(platform::detail::FindOnPath("absent"), "");
  }
  {
    ScopedPath path(plain.string() + ":" + folder.string());
    EXPECT_EQ(platform::detail::FindOnPath("prog"), "");
  }
  // An empty entry, leading, inner or trailing, is the current folder.
  for (const std::string& list : {":" + program.string(), plain.string() + "::" + program.string(), plain.string() + ":"}) {
    ScopedPath path(list);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(platform::detail::FindOnPath("prog"), "./prog") << list;
  }
}

}  // namespace
