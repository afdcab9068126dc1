// CreateProcessW and friends on real processes: Linux programs and, through wine, a
// Windows program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>

#include "platform/src/kernel32/layer_util.h"
#include "platform/win32.h"
#include "tests/support/test_files.h"

namespace {

using kp_test::Fixture;
using kp_test::ReadBytes;
using kp_test::TempFolder;
using kp_test::WriteBytes;

struct Started {
  BOOL ok;
  DWORD error;
  PROCESS_INFORMATION info;
};

Started Start(std::wstring commandLine, const wchar_t* folder = nullptr) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  Started s = {};
  s.ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &s.info);
  s.error = s.ok ? 0 : GetLastError();
  return s;
}

DWORD RunToEnd(const Started& s) {
  EXPECT_EQ(WaitForSingleObject(s.info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 12345;
  EXPECT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
  EXPECT_TRUE(CloseHandle(s.info.hProcess));
  EXPECT_TRUE(CloseHandle(s.info.hThread));
  return code;
}

void MakeExecutable(const boost::filesystem::path& file, const std::string& text) {
  WriteBytes(file, text);
  ::chmod(file.c_str(), 0755);
}

std::wstring Wide(const boost::filesystem::path& p) { return platform::detail::FromUtf8(p.string()); }

TEST(CreateProcessW, ExitCodesReachTheParent) {
  for (int code : {0, 1, 200, 255}) {
    SCOPED_TRACE(code);
    Started s = Start(L"/bin/sh -c \"exit " + std::to_wstring(code) + L"\"");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(RunToEnd(s), static_cast<DWORD>(code));
  }
}

TEST(CreateProcessW, RunningProcessIsStillActiveUntilItEnds) {
  Started s = Start(L"/bin/sh -c \"sleep 2\"");
  ASSERT_TRUE(s.ok) << s.error;
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The thread handle waits for the process too.
  EXPECT_EQ(WaitForSingleObject(s.info.hThread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(RunToEnd(s), 0u);
}

TEST(CreateProcessW, ArgumentsFollowTheWindowsRulesAndNoShellRuns) {
  TempFolder folder("kp process test");
  const auto program = folder.path() / "print args.sh";
  const auto out = folder.path() / "out.txt";
  MakeExecutable(program, "#!/bin/sh\npwd > \"$KP_OUT\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$KP_OUT\"; done\n");
  setenv("KP_OUT", out.c_str(), 1);
  const auto work = folder.path() / "work dir";
  boost::filesystem::create_directory(work);

  const std::wstring workFolder = Wide(work);
  Started s = Start(L"\"" + Wide(program) + L"\" plain \"two words\" back\\\"quote \"\" $HOME;echo a\\\\b",
                    workFolder.c_str());
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(RunToEnd(s), 0u);
  EXPECT_EQ(ReadBytes(out), work.string() + "\n[plain]\n[two words]\n[back\"quote]\n[]\n[$HOME;echo]\n[a\\\\b]\n");
  unsetenv("KP_OUT");
}

TEST(CreateProcessW, DescriptorsAreNotInherited) {
  // Opened without close-on-exec, as a downloaded file left open might be.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  Started s = Start(L"/bin/sh -c \"[ ! -e /proc/self/fd/" + std::to_wstring(fd) + L" ]\"");
  ::close(fd);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(RunToEnd(s), 0u);
}

TEST(CreateProcessW, FailuresGiveTheWindowsCodes) {
  TempFolder folder;
  const auto text = folder.path() / "text.exe";
  WriteBytes(text, "not a program\n");  // not executable
  const auto noFormat = folder.path() / "noformat";
  MakeExecutable(noFormat, "\x01\x02\x03 no interpreter line\n");
  const std::wstring missingFolder = Wide(folder.path() / "missing");

  struct Case {
    const char* name;
    std::wstring commandLine;
    const wchar_t* folder;
    DWORD error;
  } cases[] = {
      {"missing program", L"\"" + Wide(folder.path() / "none.exe") + L"\" ", nullptr, ERROR_FILE_NOT_FOUND},
      {"missing folder on the way", L"\"" + Wide(folder.path() / "no dir" / "none.exe") + L"\" /S", nullptr,
       ERROR_PATH_NOT_FOUND},
      {"name not on PATH", L"kp-no-such-program-anywhere", nullptr, ERROR_FILE_NOT_FOUND},
      {"file without execute permission", L"\"" + Wide(text) + L"\"", nullptr, ERROR_ACCESS_DENIED},
      {"a folder as program", L"\"" + Wide(folder.path()) + L"\"", nullptr, ERROR_ACCESS_DENIED},
      {"not a program format", L"\"" + Wide(noFormat) + L"\"", nullptr, ERROR_BAD_EXE_FORMAT},
      {"missing working folder", L"/bin/true", missingFolder.c_str(), ERROR_DIRECTORY},
      {"empty command line", L"", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s = Start(c.commandLine, c.folder);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, c.error);
  }
}

TEST(CreateProcessW, WindowsImageRunsThroughWine) {
  // Only the low 8 bits of a Windows exit code reach Linux: 0xC0000135 arrives as 0x35.
  const struct {
    const char* fixture;
    DWORD exitCode;
  } cases[] = {{"kp_installer_exit1", 1}, {"kp_installer_exit_large", 0x35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempFolder folder("kp wine test");
    const auto program = folder.path() / "set up.exe";
    boost::filesystem::copy_file(Fixture(c.fixture), program);
    const auto record = folder.path() / "record.txt";
    setenv("KP_TEST_RECORD", record.c_str(), 1);
    const std::wstring work = Wide(folder.path());
    Started s = Start(L"\"" + Wide(program) + L"\" /S", work.c_str());
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(RunToEnd(s), c.exitCode);
    unsetenv("KP_TEST_RECORD");

    // Wine shows the Linux folder as drive Z:.
    std::string windowsFolder = "Z:" + folder.path().string();
    for (char& ch : windowsFolder)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(ReadBytes(record),
              "command_line=\"" + windowsFolder + "\\set up.exe\" /S\nworking_folder=" + windowsFolder + "\n");
  }
}

TEST(CreateProcessW, WindowsImageWithoutWineIsABadFormat) {
  TempFolder folder;
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", folder.path().c_str(), 1);
  Started s = Start(L"\"" + Wide(Fixture("kp_installer_exit0")) + L"\"");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(CloseHandle, RefusesWhatIsNoHandle) {
  int notAHandle = 0;
  EXPECT_FALSE(CloseHandle(&notAHandle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(&notAHandle, 0), WAIT_FAILED);
  // A closed handle is no handle any more.
  Started s = Start(L"/bin/true");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(RunToEnd(s), 0u);
  EXPECT_FALSE(CloseHandle(s.info.hProcess));
}

}  // namespace
