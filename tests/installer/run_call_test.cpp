// RunProcess against a process layer of this test's own, which records the creation
// call and plays the installer's exit code. It shows what no real process on Linux can:
// exit codes beyond 8 bits (a Windows installer's NTSTATUS-like codes) and the exact
// arguments of the creation call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/error_box.h"
#include "app/installer.h"
#include "platform/win32.h"
#include "tests/installer/capture.h"
#include "tests/support/test_files.h"

namespace {

struct CreateCall {
  bool applicationNameNull;
  std::wstring commandLine;
  bool currentDirectoryGiven;
  std::wstring currentDirectory;
  bool startupOnlyCb;
  BOOL inheritHandles;
  DWORD creationFlags;
  bool environmentNull;
  bool attributesNull;
};

std::vector<CreateCall> calls;
std::vector<HANDLE> closed;
DWORD playedExitCode = 0;
int processObject, threadObject;

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  STARTUPINFOW expected = {};
  expected.cb = sizeof expected;
  calls.push_back(CreateCall{applicationName == nullptr, commandLine ? commandLine : L"", currentDirectory != nullptr,
                             currentDirectory ? currentDirectory : L"",
                             startupInfo && std::memcmp(startupInfo, &expected, sizeof expected) == 0, inheritHandles,
                             creationFlags, environment == nullptr,
                             processAttributes == nullptr && threadAttributes == nullptr});
  processInformation->hProcess = &processObject;
  processInformation->hThread = &threadObject;
  processInformation->dwProcessId = 4242;
  processInformation->dwThreadId = 4243;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_OBJECT_0; }

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (process != &processObject) return FALSE;
  *exitCode = playedExitCode;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  closed.push_back(handle);
  return TRUE;
}

namespace {

using kp_test::Capture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RunCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    closed.clear();
  }
};

TEST_F(RunCallTest, CreatesWithTheQuotedPathUnchangedInItsFolderAndClosesBothHandles) {
  playedExitCode = 0;
  struct Case {
    std::wstring arguments;
    std::wstring commandLine;
  } cases[] = {
      {L"/S", L"\"/tmp/Temp Folder/a&b \\\"x\\\"/3f0a-9c21-07be-d4e5.exe\" /S"},
      {L"", L"\"/tmp/Temp Folder/a&b \\\"x\\\"/3f0a-9c21-07be-d4e5.exe\" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    calls.clear();
    closed.clear();
    Capture capture;
    EXPECT_TRUE(RunProcess(L"/tmp/Temp Folder/a&b \\\"x\\\"/3f0a-9c21-07be-d4e5.exe", c.arguments));
    ASSERT_EQ(calls.size(), 1u);
    const CreateCall& call = calls[0];
    EXPECT_TRUE(call.applicationNameNull);
    EXPECT_EQ(call.commandLine, c.commandLine);
    EXPECT_TRUE(call.currentDirectoryGiven);
    EXPECT_EQ(call.currentDirectory, L"/tmp/Temp Folder/a&b \\\"x\\\"");
    EXPECT_TRUE(call.startupOnlyCb);
    EXPECT_EQ(call.inheritHandles, FALSE);
    EXPECT_EQ(call.creationFlags, 0u);
    EXPECT_TRUE(call.environmentNull);
    EXPECT_TRUE(call.attributesNull);
    EXPECT_THAT(closed, ElementsAre(&processObject, &threadObject));
    EXPECT_THAT(capture.Lines(), IsEmpty());
    EXPECT_THAT(capture.Boxes(), IsEmpty());
  }
}

TEST_F(RunCallTest, ExitCodesWithTheHighestBitSetPrintAsPositiveDecimals) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  } cases[] = {{0xC0000135u, L"3221225781"}, {0xFFFFFFFFu, L"4294967295"}, {0x80000000u, L"2147483648"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    closed.clear();
    playedExitCode = c.code;
    Capture capture;
    EXPECT_FALSE(RunProcess(L"/tmp/setup.exe", L"/S"));
    EXPECT_THAT(capture.Lines(), ElementsAre(std::wstring(L"Kivrel Peskor Installer [ERROR] RunProcess: process "
                                                          L"finished with exit code ") +
                                             c.text + L"\n"));
    const auto boxes = capture.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::wstring(L"Installation failed with error (code: ") + c.text +
                                 L"), please contact " + SupportPageAddress());
    EXPECT_THAT(capture.LinesBeforeEachBox(), ElementsAre(1u));
    // The handles stay open until the box has been closed, and are closed after it.
    EXPECT_THAT(closed, ElementsAre(&processObject, &threadObject));
  }
}

}  // namespace
