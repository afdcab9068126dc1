// ShellExecuteW: opening a program detached, and the files it cannot open.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/win32.h"
#include "tests/platform/system_test_support.h"

namespace {

using platform_test::Folder;
using platform_test::ReadAll;
using platform_test::WaitFor;

TEST(ShellExecute, OpensAProgramDetachedInItsFolderWithItsParameters) {
  Folder folder;
  const std::string dir = folder.Path() + "/app dir";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string script = dir + "/tool.sh";
  const std::string out = folder.Path() + "/out.txt";
  {
    std::ofstream s(script);
    // It records its folder, its arguments and whether it has a session of its own, then
    // outlives the caller's wait by a moment.
    s << "#!/bin/sh\n"
      << "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
      << "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; [ \"$sid\" = \"$$\" ] && echo own-session; } > '" << out
      << ".tmp'\n"
      << "mv '" << out << ".tmp' '" << out << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::wstring wscript(script.begin(), script.end());
  const std::wstring wdir(dir.begin(), dir.end());
  HINSTANCE result = ShellExecuteW(nullptr, L"open", wscript.c_str(), L"one \"two words\"", wdir.c_str(),
                                   SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<intptr_t>(result), 32);
  ASSERT_TRUE(WaitFor(out));
  EXPECT_EQ(ReadAll(out), dir + "\n[one]\n[two words]\nown-session\n");
}

TEST(ShellExecute, ReportsFilesItCannotOpen) {
  Folder folder;
  const std::string text = folder.Path() + "/notes.txt";
  std::ofstream(text) << "not a program\n";
  struct Case {
    std::string file;
    const wchar_t* verb;
    intptr_t expected;
  };
  const Case cases[] = {
      {folder.Path() + "/missing.exe", L"open", SE_ERR_FNF},
      {text, L"open", SE_ERR_NOASSOC},
      {text, L"print", SE_ERR_NOASSOC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring file(c.file.begin(), c.file.end());
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, c.verb, file.c_str(), L"", nullptr, SW_SHOWNORMAL)),
              c.expected);
  }
}

}  // namespace
