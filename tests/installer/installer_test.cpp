// The installer operations on real files and processes: temporary paths in a real
// temporary directory, real signed and unsigned installers, and Windows test installers
// run through wine.
#include "app/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>

#include "app/error_box.h"
#include "platform/src/base/layer_util.h"
#include "platform/win32.h"
#include "tests/installer/capture.h"
#include "tests/installer/test_files.h"

namespace {

using kp_test::Capture;
using kp_test::Fixture;
using kp_test::ReadBytes;
using kp_test::TempFolder;
using kp_test::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::wstring Support = SupportPageAddress();

std::wstring ErrorLine(const std::wstring& text) { return L"Kivrel Peskor Installer [ERROR] " + text + L"\n"; }
std::wstring Wide(const std::string& s) { return platform::detail::FromUtf8(s); }

// Checks the one box a failure gives, shown after its one log line.
void ExpectOneBoxAfterTheLine(const Capture& capture, const std::wstring& box) {
  const auto boxes = capture.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, box);
  EXPECT_EQ(boxes[0].caption, L"Kivrel Peskor Installer");
  EXPECT_TRUE(boxes[0].ownerless);
  EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_OK | MB_ICONERROR));
  EXPECT_THAT(capture.LinesBeforeEachBox(), ElementsAre(1u));
}

// The one line and the one box a failure gives, the line first.
void ExpectOneFailure(const Capture& capture, const std::wstring& line, const std::wstring& box) {
  EXPECT_THAT(capture.Lines(), ElementsAre(ErrorLine(line)));
  ExpectOneBoxAfterTheLine(capture, box);
}

// Sets one environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// ---- MakeTempInstallerPath

// xxxx-xxxx-xxxx-xxxx.exe with lower-case hexadecimal digits.
bool IsInstallerName(const std::string& name) {
  if (name.size() != 23 || name.substr(19) != ".exe") return false;
  for (size_t i = 0; i < 19; ++i) {
    const bool hyphen = i == 4 || i == 9 || i == 14;
    const char c = name[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// kivrel-peskor- and 16 lower-case hexadecimal digits.
bool IsRunFolderName(const std::string& name) {
  if (name.size() != 30 || name.substr(0, 14) != "kivrel-peskor-") return false;
  for (size_t i = 14; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

TEST(MakeTempInstallerPath, GivesFreshRandomNamesInAPrivateFolderOfTheRun) {
  TempFolder temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  Capture capture;
  const boost::filesystem::path first = MakeTempInstallerPath();
  const boost::filesystem::path second = MakeTempInstallerPath();
  for (const auto& p : {first, second}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(p.parent_path().parent_path(), temp.path());
    EXPECT_TRUE(IsRunFolderName(p.parent_path().filename().string()));
    EXPECT_TRUE(IsInstallerName(p.filename().string()));
    // The folder is made, open to its owner alone; the file is not.
    struct stat info {};
    ASSERT_EQ(::stat(p.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_TRUE(boost::filesystem::is_empty(p.parent_path()));
  }
  EXPECT_NE(first.parent_path(), second.parent_path());
  EXPECT_NE(first.filename(), second.filename());
  EXPECT_THAT(capture.Lines(), IsEmpty());
  EXPECT_THAT(capture.Boxes(), IsEmpty());
}

// Characters that Windows does not allow in a path would let a forged temporary
// directory bend the installer's command line; such a directory is refused before
// anything is made in it.
TEST(MakeTempInstallerPath, TemporaryDirectoryWithACharacterWindowsForbidsIsRefused) {
  TempFolder temp;
  for (const std::string forbidden : {"\"", "<", ">", "|", "*", "?", "\n", "\t", "\x01", "\x1f"}) {
    const auto directory = temp.path() / ("tmp" + forbidden + "dir");
    SCOPED_TRACE(directory.string());
    boost::filesystem::create_directory(directory);
    ScopedEnv tmpdir("TMPDIR", directory.string());
    Capture capture;
    EXPECT_TRUE(MakeTempInstallerPath().empty());
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(L"Kivrel Peskor Installer [ERROR] MakeTempInstallerPath: temporary installer "
                                     L"path could not be determined - temporary directory path holds a character "
                                     L"that is not allowed in paths"));
    ExpectOneBoxAfterTheLine(capture, L"Unable to prepare the installer download (code: 22), please contact " + Support);
    EXPECT_TRUE(boost::filesystem::is_empty(directory)) << "nothing is made there";
  }
  // The other characters of a Linux path are no fault: blanks, quotes of other kinds,
  // backslashes, colons, bytes of other languages.
  for (const std::string allowed : {" ", "'", "\\", ":", "\xc3\xa4", "%", "&"}) {
    const auto directory = temp.path() / ("ok" + allowed + "dir");
    SCOPED_TRACE(directory.string());
    boost::filesystem::create_directory(directory);
    ScopedEnv tmpdir("TMPDIR", directory.string());
    Capture capture;
    EXPECT_EQ(MakeTempInstallerPath().parent_path().parent_path(), directory);
    EXPECT_THAT(capture.Lines(), IsEmpty());
  }
}

TEST(MakeTempInstallerPath, UnusableTemporaryDirectoryGivesLineBoxAndEmptyPath) {
  TempFolder temp;
  const auto file = temp.path() / "a file";
  WriteBytes(file, "");
  for (const auto& unusable : {temp.path() / "missing", file}) {
    SCOPED_TRACE(unusable.string());
    ScopedEnv tmpdir("TMPDIR", unusable.string());
    Capture capture;
    EXPECT_TRUE(MakeTempInstallerPath().empty());
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(L"Kivrel Peskor Installer [ERROR] MakeTempInstallerPath: "));
    // The error's own message names the directory it could not use.
    EXPECT_NE(lines[0].find(Wide(unusable.string())), std::wstring::npos) << lines[0];
    // Boost reports a path that is not a usable directory as ENOTDIR.
    ExpectOneBoxAfterTheLine(capture, L"Unable to prepare the installer download (code: 20), please contact " + Support);
  }
}

// ---- VerifyInstallerSignature

class VerifyInstallerSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SSL_CERT_FILE", KP_CA_BUNDLE, 1);
    setenv("SSL_CERT_DIR", (folder.path() / "no-certs").c_str(), 1);
  }
  TempFolder folder;
};

TEST_F(VerifyInstallerSignatureTest, TrustedInstallerOfThePublisherPassesSilentlyAndStaysHeld) {
  Capture capture;
  HANDLE held = nullptr;
  EXPECT_TRUE(VerifyInstallerSignature(Fixture("kp_installer_signed_sha256"), held));
  EXPECT_THAT(capture.Lines(), IsEmpty());
  EXPECT_THAT(capture.Boxes(), IsEmpty());
  // The caller gets the open handle of the checked file and closes it.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_NE(held, nullptr);
  EXPECT_GE(platform::detail::FileDescriptorOf(held), 0);
  EXPECT_TRUE(CloseHandle(held));
}

TEST_F(VerifyInstallerSignatureTest, EveryOtherResultGivesLineAndBoxWithTheHexCode) {
  const auto missing = folder.path() / "gone.exe";
  const auto missingFolder = folder.path() / "gone" / "setup.exe";
  struct Case {
    boost::filesystem::path file;
    const wchar_t* code;
  } cases[] = {
      {Fixture("kp_installer_exit0"), L"0x800B0100"},
      {Fixture("kp_installer_signed_untrusted"), L"0x800B0109"},
      {Fixture("kp_installer_signed_expired"), L"0x800B0101"},
      {missing, L"0x80070002"},
      {missingFolder, L"0x80070003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    Capture capture;
    HANDLE held = nullptr;
    EXPECT_FALSE(VerifyInstallerSignature(c.file, held));
    EXPECT_EQ(held, INVALID_HANDLE_VALUE);
    ExpectOneFailure(capture,
                     std::wstring(L"VerifyInstallerSignature: WinVerifyTrust call failed - result is ") + c.code +
                         L" for file: " + Wide(c.file.string()),
                     std::wstring(L"Unable to verify the downloaded installer (code: ") + c.code +
                         L"), please contact " + Support);
  }
}

// A valid signature chained to a trusted root is not enough: the signer must be the
// pinned publisher.
TEST_F(VerifyInstallerSignatureTest, AnotherPublishersValidSignatureIsRefused) {
  const auto file = Fixture("kp_installer_signed_other");
  Capture capture;
  HANDLE held = nullptr;
  EXPECT_FALSE(VerifyInstallerSignature(file, held));
  EXPECT_EQ(held, INVALID_HANDLE_VALUE);
  ExpectOneFailure(capture,
                   L"VerifyInstallerSignature: installer signed by Kivrel Peskor Other Publisher, not by the expected "
                   L"publisher, file: " +
                       Wide(file.string()),
                   L"Unable to verify the downloaded installer (code: 0x800B0004), please contact " + Support);
}

// ---- RunProcess

// A copy of a test installer in a folder with blanks, and the record it writes.
class RunProcessTest : public ::testing::Test {
 protected:
  boost::filesystem::path Install(const std::string& fixture) {
    const auto file = folder.path() / "1a2b-3c4d-5e6f-7a8b.exe";
    boost::filesystem::copy_file(Fixture(fixture), file, boost::filesystem::copy_options::overwrite_existing);
    return file;
  }
  std::string Record() { return boost::filesystem::exists(record) ? ReadBytes(record) : std::string(); }
  // The folder as the Windows program sees it through wine.
  std::string WindowsFolder() {
    std::string text = "Z:" + folder.path().string();
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }

  TempFolder folder{"kp run test"};
  boost::filesystem::path record = folder.path() / "record.txt";
  ScopedEnv recordEnv{"KP_TEST_RECORD", record.string()};
};

TEST_F(RunProcessTest, InstallerExitingWithZeroSucceedsQuietlyInItsOwnFolder) {
  const auto installer = Install("kp_installer_exit0");
  // Started from elsewhere: the installer's folder is its working folder all the same.
  Capture capture;
  EXPECT_TRUE(RunProcess(installer, L"/S"));
  EXPECT_THAT(capture.Lines(), IsEmpty());
  EXPECT_THAT(capture.Boxes(), IsEmpty());
  EXPECT_EQ(Record(), "command_line=\"" + WindowsFolder() + "\\1a2b-3c4d-5e6f-7a8b.exe\" /S\nworking_folder=" +
                          WindowsFolder() + "\n");
}

TEST_F(RunProcessTest, EmptyArgumentTextPassesNoArgument) {
  const auto installer = Install("kp_installer_exit0");
  Capture capture;
  EXPECT_TRUE(RunProcess(installer, L""));
  EXPECT_EQ(Record(), "command_line=\"" + WindowsFolder() + "\\1a2b-3c4d-5e6f-7a8b.exe\"\nworking_folder=" +
                          WindowsFolder() + "\n");
}

TEST_F(RunProcessTest, NonZeroExitGivesLineAndBoxInUnsignedDecimal) {
  // Exit 1 from the Windows installer; 200 (above the signed byte range) from a Linux one.
  const auto windows = Install("kp_installer_exit1");
  const auto script = folder.path() / "installer.sh";
  WriteBytes(script, "#!/bin/sh\nexit 200\n");
  ::chmod(script.c_str(), 0755);
  for (const auto& [installer, code] : {std::pair{windows, std::wstring(L"1")}, std::pair{script, std::wstring(L"200")}}) {
    SCOPED_TRACE(installer.string());
    Capture capture;
    EXPECT_FALSE(RunProcess(installer, L"/S"));
    ExpectOneFailure(capture, L"RunProcess: process finished with exit code " + code,
                     L"Installation failed with error (code: " + code + L"), please contact " + Support);
  }
}

TEST_F(RunProcessTest, MissingInstallerGivesTheCreateProcessLineWithTheWholeCommand) {
  struct Case {
    boost::filesystem::path file;
    std::wstring arguments;
    const wchar_t* code;
  } cases[] = {
      {folder.path() / "missing.exe", L"", L"2"},
      {folder.path() / "missing folder" / "missing.exe", L"/S", L"3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    Capture capture;
    EXPECT_FALSE(RunProcess(c.file, c.arguments));
    // The command line is the quoted path, a blank and the argument text, so an empty
    // text leaves it ending in the blank.
    ExpectOneFailure(capture,
                     std::wstring(L"RunProcess: CreateProcess call failed - last error code is ") + c.code +
                         L" with command: \"" + Wide(c.file.string()) + L"\" " + c.arguments,
                     std::wstring(L"Unable to launch installer (code: ") + c.code + L"), please contact " + Support);
  }
  EXPECT_EQ(Record(), "");
}

}  // namespace
