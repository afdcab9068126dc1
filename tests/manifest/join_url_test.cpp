// The download URL join: host, slash and the path escaped as one segment (UrlEscapeA).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/join_url.h"
#include "tests/manifest/captured_log.h"

namespace {

using manifest_test::CapturedLog;
using manifest_test::ErrorLine;

TEST(JoinUrl, JoinsHostSlashAndEscapedPath) {
  struct Case {
    std::string host, path, url;
  } cases[] = {
      {"releases.example", "Setup 2.1.exe", "releases.example/Setup%202.1.exe"},
      {"releases.example", "builds/setup.exe", "releases.example/builds%2Fsetup.exe"},
      {"releases.example", "a?b#c", "releases.example/a%3Fb%23c"},
      {"releases.example", "Setup%202.exe", "releases.example/Setup%202.exe"},
      {"releases.example", "", "releases.example/"},
      {"releases.example/", "setup.exe", "releases.example//setup.exe"},
      {"releases.example", "/setup.exe", "releases.example/%2Fsetup.exe"},
      {"127.0.0.1:8080/base", "Kivrel Peskor Setup-1.2.exe", "127.0.0.1:8080/base/Kivrel%20Peskor%20Setup-1.2.exe"},
      {"h", "caf\xc3\xa9.exe", "h/caf%C3%A9.exe"},
  };
  CapturedLog log;
  for (const Case& c : cases) EXPECT_EQ(JoinUrl(c.host, c.path), c.url) << c.path;
  EXPECT_TRUE(log.Lines().empty());
}

TEST(JoinUrl, PathTooLongOnceEscapedLogsAndGivesTheEmptyText) {
  const std::string longest = std::string(509, 'x') + "/";  // 509 + 3 = 512 characters escaped
  {
    CapturedLog log;
    EXPECT_EQ(JoinUrl("h", std::string(508, 'x') + "/"), "h/" + std::string(508, 'x') + "%2F");
    EXPECT_TRUE(log.Lines().empty());
  }
  for (const std::string& path : {longest, std::string(512, 'x'), std::string(4000, ' ')}) {
    CapturedLog log;
    EXPECT_EQ(JoinUrl("h", path), "");
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{ErrorLine(L"UrlEscapeA call failed with result 0x80004003")});
  }
}

}  // namespace
