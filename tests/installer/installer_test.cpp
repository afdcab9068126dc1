// The installer operations on real files and processes: temporary paths in a real
// temporary directory, real signed and unsigned installers, and Windows test installers
// run through wine.
#include "app/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/error_box.h"
#include "app/run_folder_security.h"
#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"
#include "tests/installer/capture.h"
#include "tests/platform/system_test_support.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_files.h"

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

using kp_test::ErrorLine;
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

// The run's folder is made open to its owner alone, whatever the umask would give.
TEST(MakeTempInstallerPath, GivesFreshRandomNamesInAPrivateFolderOfTheRun) {
  for (const mode_t mask : {022, 000, 077}) {
    SCOPED_TRACE(mask);
    TempFolder temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    Capture capture;
    const mode_t previous = ::umask(mask);
    const boost::filesystem::path first = MakeTempInstallerPath();
    const boost::filesystem::path second = MakeTempInstallerPath();
    ::umask(previous);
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
}

// The run folder's descriptor names who runs the program: for root (an elevated token)
// Administrators and SYSTEM, which stand for root, for anyone else the user's own SID; and
// either way the folder is made open to the user alone.
TEST(MakeTempInstallerPath, TheRunsFolderIsOpenToTheRunningUserAlone) {
  using platform_test::Identity;
  for (const Identity identity : {Identity::Root, Identity::Unprivileged}) {
    SCOPED_TRACE(platform_test::IdentityName(identity));
    TempFolder temp;
    std::string unavailable;
    const std::optional<std::string> said = platform_test::IdentityChild(
        identity, (temp.path() / "tmp").string(),
        [](const std::string& folder) {
          ::setenv("TMPDIR", folder.c_str(), 1);
          HANDLE token = nullptr;
          if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string("no token");
          const RunFolderSecurity security = RunFolderSecurityFor(token);
          CloseHandle(token);
          const boost::filesystem::path installer = MakeTempInstallerPath();
          struct stat info {};
          if (installer.empty() || ::stat(installer.parent_path().c_str(), &info) != 0) return std::string("no folder");
          return platform::detail::ToUtf8(security.sddl) + " " + std::to_string(info.st_mode & 07777) + " " +
                 std::to_string(info.st_uid);
        },
        unavailable);
    ASSERT_TRUE(said.has_value()) << unavailable;
    const uid_t uid = identity == Identity::Root ? 0 : platform_test::UnprivilegedUid();
    const std::string user = "S-1-22-1-" + std::to_string(uid);
    const std::string sddl = identity == Identity::Root ? "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                                                        : "O:" + user + "D:P(A;OICI;FA;;;" + user + ")";
    EXPECT_EQ(*said, sddl + " " + std::to_string(0700) + " " + std::to_string(uid));
  }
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
  // colons, bytes of other languages.
  for (const std::string allowed : {" ", "'", ":", "\xc3\xa4", "%", "&"}) {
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

// The one line and the one box of a refused temporary directory, nothing made in it.
void ExpectRefused(const boost::filesystem::path& directory, const std::wstring& reason, unsigned code) {
  ScopedEnv tmpdir("TMPDIR", directory.string());
  Capture capture;
  EXPECT_TRUE(MakeTempInstallerPath().empty());
  ExpectOneFailure(capture, L"MakeTempInstallerPath: temporary installer path could not be determined - " + reason,
                   L"Unable to prepare the installer download (code: " + std::to_wstring(code) + L"), please contact " +
                       Support);
  EXPECT_TRUE(boost::filesystem::is_empty(directory)) << "nothing is made there";
}

// An accepted temporary directory: the run's folder is made in the folder the path
// really names, and nothing is reported.
void ExpectAccepted(const boost::filesystem::path& directory) {
  ScopedEnv tmpdir("TMPDIR", directory.string());
  Capture capture;
  const boost::filesystem::path installer = MakeTempInstallerPath();
  EXPECT_EQ(installer.parent_path().parent_path(), boost::filesystem::canonical(directory));
  EXPECT_TRUE(boost::filesystem::is_directory(installer.parent_path()));
  EXPECT_THAT(capture.Lines(), IsEmpty());
  EXPECT_THAT(capture.Boxes(), IsEmpty());
}

// Names that a Windows program would read as other names: a backslash (a folder
// separator to it), a dot or a blank at a name's end (Windows drops them), and bytes that
// are no UTF-8 (no Unicode path to give it). They are refused wherever they stand in
// the path; names that only look alike are not.
TEST(MakeTempInstallerPath, NamesThatWindowsWouldReadAsOtherNamesAreRefused) {
  TempFolder temp;
  const std::wstring backslash = L"temporary directory path holds a backslash, which Windows reads as a folder separator: ";
  const std::wstring dotOrBlank =
      L"temporary directory path has a name ending in a dot or a blank, which Windows drops: ";
  const std::wstring notUnicode = L"temporary directory path is not valid Unicode text: ";
  struct Case {
    std::string name;     // made under the test's folder
    std::wstring reason;  // empty: accepted
  } cases[] = {
      {"back\\slash", backslash},
      {"ends in\\", backslash},
      {"\\starts", backslash},
      {"dot.", dotOrBlank},
      {"blank ", dotOrBlank},
      {"...", dotOrBlank},
      {"dot./inner", dotOrBlank},
      {"blank /inner", dotOrBlank},
      {"bad byte \xff", notUnicode},
      {"cut \xc3", notUnicode},
      {"overlong \xc0\xaf", notUnicode},
      {"surrogate \xed\xa0\x80", notUnicode},
      {"beyond U+10FFFF \xf4\x90\x80\x80", notUnicode},
      {"bad/\xfe/inner", notUnicode},
      {"a.b", L""},
      {".hidden", L""},
      {"..hidden", L""},
      {" leading blank", L""},
      {"\xc3\xa4 \xf0\x9f\x98\x80", L""},
      // Resolution removes the name before it is looked at: the folder used is the test's.
      {"gone./..", L""},
  };
  for (const Case& c : cases) {
    const auto directory = temp.path() / c.name;
    SCOPED_TRACE(directory.string());
    boost::filesystem::create_directories(directory);
    if (c.reason.empty()) {
      ExpectAccepted(directory);
    } else {
      ExpectRefused(directory, c.reason + Wide(directory.string()), 123);
    }
  }
}

// A folder path of exactly `units` UTF-16 units under `base` (ASCII), ending in the name
// `tail` of `tailUnits` units.
boost::filesystem::path FolderOfLength(const std::string& base, size_t units, const std::string& tail,
                                       size_t tailUnits) {
  std::string path = base;
  const size_t fill = units - 1 - tailUnits;  // the length before "/tail"
  while (path.size() < fill) {
    const size_t room = fill - path.size() - 1;  // one for the separator
    size_t part = std::min<size_t>(room, 100);
    if (room > 100 && room - part < 2) part = room - 2;  // no remainder too short for a name
    path += "/" + std::string(part, 'x');
  }
  return path + "/" + tail;
}

// Windows runs the installer with its folder as the working folder and names it by its
// full path: the path, counted in UTF-16 units as a Windows program sees it (under wine
// "Z:" and the path), must fit in MAX_PATH with its NUL. Here that is "Z:", the temporary
// directory, "\kivrel-peskor-" and 16 digits, and "\" and 23 characters: at most 259, so
// the temporary directory has at most 202 units.
TEST(MakeTempInstallerPath, PathsTooLongForTheInstallerOnWindowsAreRefused) {
  TempFolder temp;
  const std::string base = temp.path().string();
  struct Case {
    const char* name;
    boost::filesystem::path directory;
    bool accepted;
  } cases[] = {
      {"the longest", FolderOfLength(base, 202, "end", 3), true},
      {"one more", FolderOfLength(base, 203, "end", 3), false},
      // Two bytes of UTF-8 that are one unit: 204 bytes, 202 units.
      {"the longest, with two-byte characters", FolderOfLength(base, 202, "\xc3\xa4\xc3\xa4", 2), true},
      // A character beyond U+FFFF is two units: 202 characters, 203 units.
      {"one more, with a character beyond U+FFFF", FolderOfLength(base, 203, "e\xf0\x9f\x98\x80", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::create_directories(c.directory);
    if (c.accepted) {
      ExpectAccepted(c.directory);
    } else {
      ExpectRefused(c.directory,
                    L"temporary directory path is too long: on Windows the installer's path would have 260 characters "
                    L"(at most 259) and its folder 236 (at most 258): " +
                        Wide(c.directory.string()),
                    206);
    }
  }
}

// As ssh checks the folders of a key: if anyone but the user and root could rename or
// replace an entry of the temporary directory or of a folder above it, they could put
// their own folder, and their own installer, where the run's folder was. A folder of
// another user, or one that group or others may write to without the sticky bit, is
// refused; /tmp's kind (1777, root's) and the user's own folders are not. Links are
// resolved first: what counts is the folders the path really goes through.
TEST(MakeTempInstallerPath, FoldersThatAnotherUserCouldChangeAreRefused) {
  TempFolder temp;
  const boost::filesystem::path base = boost::filesystem::canonical(temp.path());
  const passwd* nobody = ::getpwnam("nobody");
  const bool root = ::geteuid() == 0 && nobody != nullptr;
  // Makes a folder with exactly `mode`, owned by nobody when `theirs`.
  const auto folder = [&](const std::string& name, mode_t mode, bool theirs = false) {
    const auto path = base / name;
    boost::filesystem::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    if (theirs) {
      EXPECT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    return path;
  };
  const auto link = [&](const std::string& name, const boost::filesystem::path& target) {
    boost::filesystem::create_symlink(target, base / name);
    return base / name;
  };
  struct Case {
    const char* name;
    std::function<boost::filesystem::path()> make;  // the temporary directory
    std::string exposed;                            // the folder named as unsafe; empty: accepted
    bool needsRoot = false;
  };
  const std::vector<Case> cases = {
      {"open to all (0777)", [&] { return folder("open", 0777); }, "open"},
      {"below a folder open to all", [&] { folder("open-above", 0777); return folder("open-above/mine", 0700); },
       "open-above"},
      {"open to the group (0770)", [&] { return folder("group", 0770); }, "group"},
      {"open to others (0757)", [&] { return folder("others", 0757); }, "others"},
      {"a link to a folder open to all", [&] { return link("link-to-open", folder("open-target", 0777)); },
       "open-target"},
      {"another user's folder", [&] { return folder("theirs", 0700, true); }, "theirs", true},
      {"another user's sticky folder", [&] { return folder("theirs-sticky", 01777, true); }, "theirs-sticky", true},
      {"below another user's folder", [&] { folder("theirs-above", 0755, true); return folder("theirs-above/mine", 0700); },
       "theirs-above", true},
      {"sticky and open to all, like /tmp (1777)", [&] { return folder("sticky", 01777); }, ""},
      {"below a sticky folder", [&] { folder("sticky-above", 01777); return folder("sticky-above/mine", 0700); }, ""},
      {"private (0700)", [&] { return folder("private", 0700); }, ""},
      {"readable by all (0755)", [&] { return folder("plain", 0755); }, ""},
      // The link is read once; the folder used is the one it named then.
      {"a link in a folder open to all, to a private one",
       [&] { folder("open-with-link", 0777); return link("open-with-link/link", folder("link-target", 0700)); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      std::cout << "skipped (needs root to give a folder to nobody): " << c.name << "\n";
      continue;
    }
    const boost::filesystem::path directory = c.make();
    if (c.exposed.empty()) {
      ExpectAccepted(directory);
    } else {
      ExpectRefused(directory,
                    L"temporary directory " + Wide(directory.string()) +
                        L" is not safe: users other than this one and root can rename or replace what " +
                        Wide((base / c.exposed).string()) + L" holds",
                    5);
    }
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
