// Named mutexes against the real system: processes, mount namespaces, files.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

using platform_test::Folder;
using platform_test::InChild;
using platform_test::ReadAll;
using platform_test::WaitFor;

class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime.Path().empty());
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  Folder runtime;
};

TEST_F(NamedMutex, OnlyTheFirstHolderOfANameCreatesIt) {
  SetLastError(12345);
  HANDLE first = CreateMutexW(nullptr, TRUE, L"KpTestMutex");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Another process, and another call in this one, find it taken.
  EXPECT_EQ(InChild([] {
              HANDLE h = CreateMutexW(nullptr, TRUE, L"KpTestMutex");
              return h && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
            }),
            0);
  EXPECT_NE(CreateMutexW(nullptr, TRUE, L"KpTestMutex"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Names are case-sensitive and distinct, whatever characters they hold.
  for (const wchar_t* other : {L"kptestmutex", L"Kp/Test\\Mutex", L"KpTestMutex2", L"Kp Test Mutex é"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(other)));
    EXPECT_NE(CreateMutexW(nullptr, TRUE, other), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
}

TEST_F(NamedMutex, IsFreeAgainWhenItsHolderEnds) {
  // A child takes the name and ends; the lock ends with it.
  EXPECT_EQ(InChild([] {
              CreateMutexW(nullptr, TRUE, L"KpHeldByChild");
              return GetLastError() == ERROR_SUCCESS ? 0 : 1;
            }),
            0);
  EXPECT_NE(CreateMutexW(nullptr, TRUE, L"KpHeldByChild"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(NamedMutex, IsFreeAgainWhenItsLastHandleIsClosed) {
  const auto othersFind = [](DWORD expected) {
    return InChild([expected] {
      HANDLE h = CreateMutexW(nullptr, TRUE, L"KpClosed");
      return h && GetLastError() == expected && CloseHandle(h) ? 0 : 1;
    });
  };
  HANDLE first = CreateMutexW(nullptr, TRUE, L"KpClosed");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, TRUE, L"KpClosed");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(second, first);

  // The name stays taken while any handle of ours is open, and a handle another process
  // closes takes nothing from us.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(othersFind(ERROR_ALREADY_EXISTS), 0);
  EXPECT_EQ(othersFind(ERROR_ALREADY_EXISTS), 0);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(othersFind(ERROR_SUCCESS), 0);

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Made again, it is new, and held again.
  HANDLE again = CreateMutexW(nullptr, TRUE, L"KpClosed");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(othersFind(ERROR_ALREADY_EXISTS), 0);
  EXPECT_TRUE(CloseHandle(again));

  // A mutex without a name closes too.
  HANDLE unnamed = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(CloseHandle(unnamed));
  EXPECT_FALSE(CloseHandle(unnamed));
}

TEST_F(NamedMutex, IsNotHandedToProgramsTheHolderStarts) {
  ASSERT_NE(CreateMutexW(nullptr, TRUE, L"KpNotInherited"), nullptr);
  // A program started by exec (as the installer is) must not keep the lock for us: it
  // lists its own descriptors, with the listing's file open among them, into the marker.
  const std::string marker = runtime.Path() + "/child-fds";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", "exec 3>\"$0.tmp\" && ls -l /proc/$$/fd >&3 && mv \"$0.tmp\" \"$0\"",
            marker.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(WaitFor(marker)) << "the started program wrote no listing";
  int status = -1;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string listing = ReadAll(marker);
  EXPECT_THAT(listing, ::testing::HasSubstr("child-fds.tmp"));
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("kp-mutex")));
}

// Without XDG_RUNTIME_DIR the lock is at one fixed place per user, so runs with different
// temporary folders still meet it; a place that is not safely ours gives no lock at all.
// Each case runs in a mount namespace of its own over an empty /tmp.
TEST(NamedMutexWithoutRuntimeFolder, IsOnePlacePerUserWhateverTmpdirSays) {
  enum Step { Ok, NoNamespace = 77, FirstFailed = 10, SecondNotTaken, FolderWrong, OtherRuntimeNotTaken };
  const int result = InChild([] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kp-tmp", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0)
      return static_cast<int>(NoNamespace);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::mkdir("/tmp/a", 0700);
    ::mkdir("/tmp/b", 0700);
    ::setenv("TMPDIR", "/tmp/a", 1);
    if (!CreateMutexW(nullptr, TRUE, L"PeskorTandor") || GetLastError() != ERROR_SUCCESS)
      return static_cast<int>(FirstFailed);
    // Another run with another temporary folder finds it taken.
    if (InChild([] {
          ::setenv("TMPDIR", "/tmp/b", 1);
          return CreateMutexW(nullptr, TRUE, L"PeskorTandor") && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
        }) != 0)
      return static_cast<int>(SecondNotTaken);
    // So does one whose XDG_RUNTIME_DIR is not a folder of its own.
    if (InChild([] {
          ::setenv("XDG_RUNTIME_DIR", "/tmp/no-such-folder", 1);
          return CreateMutexW(nullptr, TRUE, L"PeskorTandor") && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
        }) != 0)
      return static_cast<int>(OtherRuntimeNotTaken);
    struct stat st {};
    const std::string folder = "/tmp/kp-mutex-" + std::to_string(::getuid());
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 ||
        st.st_uid != ::getuid())
      return static_cast<int>(FolderWrong);
    return static_cast<int>(Ok);
  });
  if (result == NoNamespace) GTEST_SKIP() << "no mount namespaces here (unshare needs root or user namespaces)";
  EXPECT_EQ(result, Ok);
}

TEST(NamedMutexWithoutRuntimeFolder, GivesNoHandleWhenItsFolderIsNotSafelyOurs) {
  const std::string folder = "/tmp/kp-mutex-" + std::to_string(::getuid());
  struct Case {
    const char* name;
    std::string make;  // shell commands that prepare the folder's place
  };
  const Case cases[] = {
      {"open to the group and others", "mkdir -m 0755 " + folder},
      {"writable by others", "mkdir -m 0703 " + folder},
      {"owned by another user", "mkdir -m 0700 " + folder + " && chown 65534 " + folder},
      {"a link to a folder of ours", "mkdir -m 0700 /tmp/real && ln -s /tmp/real " + folder},
      {"a file", "touch " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "owned by another user" && ::getuid() != 0) continue;  // chown needs root
    const int result = InChild([&c] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("kp-tmp", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0)
        return 77;
      if (std::system(c.make.c_str()) != 0) return 2;
      ::unsetenv("XDG_RUNTIME_DIR");
      SetLastError(12345);
      // As on Windows when the mutex cannot be made: no handle, and not "already exists",
      // so the program goes on as the first instance.
      if (CreateMutexW(nullptr, TRUE, L"PeskorTandor") != nullptr) return 3;
      if (GetLastError() != ERROR_ACCESS_DENIED) return 4;
      return 0;
    });
    if (result == 77) GTEST_SKIP() << "no mount namespaces here (unshare needs root or user namespaces)";
    EXPECT_EQ(result, 0);
  }
}

}  // namespace
