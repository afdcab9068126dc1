// SelectDownloadUrl on real yaml-cpp documents: the URL and the exact log lines for each
// manifest fault, the rollout placement against an independent SHA-1 (OpenSSL), and the
// version texts that feed the digest.
#include "manifest/select_download_url.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "manifest/rollout.h"
#include "platform/win32.h"
#include "tests/manifest/captured_log.h"

namespace {

using manifest_test::CapturedLog;
using manifest_test::ErrorLine;
using manifest_test::ScopedMachineId;
using platform::testing::MachineIdSource;

const std::string kHost = "127.0.0.1:8080";
const std::string kLatest = "127.0.0.1:8080/latest.exe";
const std::string kPrevious = "127.0.0.1:8080/old%20build.exe";

// Machine GUIDs whose rollout value for version 3.7 (digest input GUID + "37") lies on a
// boundary; each is checked against OpenSSL below before it is relied on.
const std::string kValue0 = "4d1f8a3e-6b2c-4e9a-b7d5-010014a27c8d";           // 0
const std::string kValue2147483647 = "4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7";  // 0x7FFFFFFF
const std::string kValue2147483648 = "4d1f8a3e-6b2c-4e9a-b7d5-0e000db7f752";  // 0x80000000
const std::string kValueMax = "4d1f8a3e-6b2c-4e9a-b7d5-02000069ccf3";         // 0xFFFFFFFF

const std::wstring kConversionLine = ErrorLine(L"YAML parser exception: bad conversion");
const std::wstring kSemverLine = ErrorLine(L"Invalid semver format: Invalid semver format!");
const std::wstring kPreviousEmptyLine = ErrorLine(L"Previous build path is empty");
const std::wstring kEscapeLine = ErrorLine(L"UrlEscapeA call failed with result 0x80004003");

// H0 of the SHA-1 of `text`, by OpenSSL.
uint32_t ReferenceH0(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), md, &length, EVP_sha1(), nullptr);
  return static_cast<uint32_t>(md[0]) << 24 | static_cast<uint32_t>(md[1]) << 16 | static_cast<uint32_t>(md[2]) << 8 | md[3];
}

std::string RolloutManifest(const std::string& percentage, const std::string& version = "3.7",
                            const std::string& previousBuild = "\n  path: old build.exe") {
  return "path: latest.exe\nversion: " + version + "\nrolloutPercentage: " + percentage +
         "\npreviousBuild:" + previousBuild + "\n";
}

std::string Select(const std::string& manifest) {
  std::istringstream stream(manifest);
  return SelectDownloadUrl(stream, kHost);
}

struct Case {
  const char* name;
  std::string manifest;
  MachineIdSource machine;
  std::string url;
  std::vector<std::wstring> lines;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ScopedMachineId id(c.machine);
    CapturedLog log;
    EXPECT_EQ(Select(c.manifest), c.url) << c.name;
    EXPECT_EQ(log.Lines(), c.lines) << c.name;
  }
}

const MachineIdSource kMiddle = MachineIdSource::Value(kValue2147483647);
const MachineIdSource kNoMachine = MachineIdSource::NoKey();

TEST(SelectDownloadUrl, LatestBuildFaults) {
  RunCases({
      {"not YAML", "path: [latest.exe\n", kMiddle, "", {}},
      {"bad YAML after path", "path: latest.exe\nversion: {3.7\n", kMiddle, "", {}},
      {"empty", "", kMiddle, "", {kConversionLine}},
      {"only a null word", "null\n", kMiddle, "", {kConversionLine}},
      {"plain text", "hello manifest\n", kMiddle, "",
       {ErrorLine(L"YAML parser exception: operator[] call on a scalar (key: \"path\")")}},
      {"a sequence", "- path: latest.exe\n", kMiddle, "", {kConversionLine}},
      {"no path", "version: 3.7\nrolloutPercentage: 0\n", kMiddle, "", {kConversionLine}},
      {"null path", "path:\nversion: 3.7\n", kMiddle, "", {kConversionLine}},
      {"tilde path", "path: ~\n", kMiddle, "", {kConversionLine}},
      {"path a mapping", "path: {file: latest.exe}\n", kMiddle, "", {kConversionLine}},
      {"path with other capitals", "Path: latest.exe\n", kMiddle, "", {kConversionLine}},
      {"quoted empty path", "path: \"\"\n", kMiddle, "127.0.0.1:8080/", {}},
      {"path alone", "path: latest.exe\n", kNoMachine, kLatest, {}},
      {"path escaped", "path: builds/Setup 2.1.exe\n", kNoMachine, "127.0.0.1:8080/builds%2FSetup%202.1.exe", {}},
      {"path too long, no previous build", "path: " + std::string(600, 'x') + "\n", kMiddle, "", {kEscapeLine}},
      {"first of two paths", "path: latest.exe\npath: other.exe\n", kNoMachine, kLatest, {}},
  });
}

TEST(SelectDownloadUrl, ReadsFromTheStreamsCurrentPosition) {
  std::istringstream stream("path: [unclosed\npath: latest.exe\n");
  stream.seekg(16);
  CapturedLog log;
  EXPECT_EQ(SelectDownloadUrl(stream, kHost), kLatest);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SelectDownloadUrl, RolloutKeysMustBothBePresent) {
  // Without both keys neither "version" nor the registry is read: a missing version would
  // log a line, a malformed one another.
  RunCases({
      {"previous build, no percentage", "path: latest.exe\npreviousBuild:\n  path: old.exe\n", kMiddle, kLatest, {}},
      {"percentage, no previous build", "path: latest.exe\nrolloutPercentage: 0\nversion: 3\n", kMiddle, kLatest, {}},
      {"previous build with other capitals", "path: latest.exe\nversion: 3.7\nrolloutPercentage: 0\nPreviousBuild:\n  path: old.exe\n",
       kMiddle, kLatest, {}},
      {"percentage with other capitals", "path: latest.exe\nversion: 3.7\nRolloutPercentage: 0\npreviousBuild:\n  path: old.exe\n",
       kMiddle, kLatest, {}},
      {"null previous build, no percentage", "path: latest.exe\npreviousBuild:\n", kMiddle, kLatest, {}},
  });
}

TEST(SelectDownloadUrl, VersionFaults) {
  RunCases({
      {"version missing", "path: latest.exe\nrolloutPercentage: 0\npreviousBuild:\n  path: old.exe\n", kMiddle, kLatest,
       {kConversionLine}},
      {"version null", RolloutManifest("0", "~"), kMiddle, kLatest, {kConversionLine}},
      {"version a sequence", RolloutManifest("0", "[3, 7]"), kMiddle, kLatest, {kConversionLine}},
      {"Version with other capitals", "path: latest.exe\nVersion: 3.7\nrolloutPercentage: 0\npreviousBuild:\n  path: old.exe\n",
       kMiddle, kLatest, {kConversionLine}},
      {"version 3", RolloutManifest("0", "3"), kMiddle, kLatest, {kSemverLine}},
      {"version 3 7", RolloutManifest("0", "3 7"), kMiddle, kLatest, {kSemverLine}},
      {"version 3.", RolloutManifest("0", "\"3.\""), kMiddle, kLatest, {kSemverLine}},
      {"version 3..7", RolloutManifest("0", "3..7"), kMiddle, kLatest, {kSemverLine}},
      {"version beta", RolloutManifest("0", "beta"), kMiddle, kLatest, {kSemverLine}},
      {"version empty", RolloutManifest("0", "\"\""), kMiddle, kLatest, {kSemverLine}},
      {"major overflows", RolloutManifest("0", "2147483648.1"), kMiddle, kLatest, {kSemverLine}},
      {"minor overflows", RolloutManifest("0", "1.99999999999"), kMiddle, kLatest, {kSemverLine}},
      // A malformed version hides a registry fault and a bad percentage.
      {"malformed version before registry", RolloutManifest("half", "3"), kNoMachine, kLatest, {kSemverLine}},
  });
}

TEST(SelectDownloadUrl, RegistryFaultsTakeTheLatestBuildSilently) {
  // The reader's buffer of 520 bytes, in characters with the terminator.
  const size_t kBufferChars = 520 / sizeof(WCHAR);
  RunCases({
      {"no key", RolloutManifest("0"), MachineIdSource::NoKey(), kLatest, {}},
      {"no value", RolloutManifest("0"), MachineIdSource::Absent(), kLatest, {}},
      {"missing machine-id file", RolloutManifest("0"), MachineIdSource::File("/nonexistent/machine-id"), kLatest, {}},
      {"value too long for the buffer", RolloutManifest("0"), MachineIdSource::Value(std::string(kBufferChars, 'a')),
       kLatest, {}},
      // A registry fault hides a bad percentage and a bad previous build.
      {"no key, bad previous build", RolloutManifest("half", "3.7", " ~"), MachineIdSource::NoKey(), kLatest, {}},
      // The longest value the buffer holds is read: with 0 % the machine takes the previous build.
      {"longest value read", RolloutManifest("0"), MachineIdSource::Value(std::string(kBufferChars - 1, 'a')),
       kPrevious, {}},
  });
}

TEST(SelectDownloadUrl, Percentages) {
  // The machine's rollout value is 2147483647.
  RunCases({
      {"0", RolloutManifest("0"), kMiddle, kPrevious, {}},
      {"100", RolloutManifest("100"), kMiddle, kLatest, {}},
      {"150", RolloutManifest("150"), kMiddle, kLatest, {}},
      {"50", RolloutManifest("50"), kMiddle, kLatest, {}},
      {"49.9999999", RolloutManifest("49.9999999"), kMiddle, kPrevious, {}},
      {"1e2", RolloutManifest("1e2"), kMiddle, kLatest, {}},
      {"quoted 100", RolloutManifest("\"100\""), kMiddle, kLatest, {}},
      {"-5", RolloutManifest("-5"), kMiddle, kPrevious, {}},
      {".inf", RolloutManifest(".inf"), kMiddle, kLatest, {}},
      {"+.Inf", RolloutManifest("+.Inf"), kMiddle, kLatest, {}},
      {"-.inf", RolloutManifest("-.inf"), kMiddle, kPrevious, {}},
      {".nan", RolloutManifest(".nan"), kMiddle, kPrevious, {}},
      {".NaN", RolloutManifest(".NaN"), kMiddle, kPrevious, {}},
      {"25%", RolloutManifest("25%"), kMiddle, kLatest, {}},
      {"a word", RolloutManifest("half"), kMiddle, kLatest, {}},
      {"null", RolloutManifest(""), kMiddle, kLatest, {}},
      {"a sequence", RolloutManifest("[50]"), kMiddle, kLatest, {}},
      // A bad percentage hides a bad previous build.
      {"a word, bad previous build", RolloutManifest("half", "3.7", " ~"), kMiddle, kLatest, {}},
  });
}

TEST(SelectDownloadUrl, PreviousBuildFaults) {
  const MachineIdSource outside = MachineIdSource::Value(kValueMax);  // takes the previous build below 100 %
  RunCases({
      {"null, outside", RolloutManifest("0", "3.7", ""), outside, kLatest, {kConversionLine}},
      {"null word, outside", RolloutManifest("0", "3.7", " null"), outside, kLatest, {kConversionLine}},
      {"a scalar, outside", RolloutManifest("0", "3.7", " old.exe"), outside, kLatest,
       {ErrorLine(L"YAML parser exception: operator[] call on a scalar (key: \"path\")")}},
      {"a sequence, outside", RolloutManifest("0", "3.7", " [old.exe]"), outside, kLatest, {kConversionLine}},
      {"without path, outside", RolloutManifest("0", "3.7", "\n  file: old.exe"), outside, kLatest, {kConversionLine}},
      {"Path with other capitals, outside", RolloutManifest("0", "3.7", "\n  Path: old.exe"), outside, kLatest,
       {kConversionLine}},
      {"null path, outside", RolloutManifest("0", "3.7", "\n  path: ~"), outside, kLatest, {kConversionLine}},
      {"empty path, outside", RolloutManifest("0", "3.7", "\n  path: ''"), outside, kLatest, {kPreviousEmptyLine}},
      {"path too long, outside", RolloutManifest("0", "3.7", "\n  path: " + std::string(512, 'y')), outside, "",
       {kEscapeLine}},
      {"null, inside", RolloutManifest("150", "3.7", ""), outside, kLatest, {}},
      {"a scalar, inside", RolloutManifest("150", "3.7", " old.exe"), outside, kLatest, {}},
      {"empty path, inside", RolloutManifest("150", "3.7", "\n  path: ''"), outside, kLatest, {}},
      {"good, outside", RolloutManifest("0", "3.7", "\n  path: old build.exe"), outside, kPrevious, {}},
      {"latest path too long, outside, good previous build",
       "path: " + std::string(512, 'x') + "\nversion: 3.7\nrolloutPercentage: 0\npreviousBuild:\n  path: old build.exe\n",
       outside, kPrevious, {kEscapeLine}},
      {"latest path too long, inside",
       "path: " + std::string(512, 'x') + "\nversion: 3.7\nrolloutPercentage: 100\npreviousBuild:\n  path: old build.exe\n",
       MachineIdSource::Value(kValue0), "", {kEscapeLine}},
  });
}

TEST(SelectDownloadUrl, UnknownKeysAndOrderChangeNothing) {
  const std::string plain = RolloutManifest("50");
  const std::string decorated =
      "releaseDate: 2026-12-01\n"
      "previousBuild:\n  sha512: abc\n  path: old build.exe\n  version: 3.6\n"
      "checksum: deadbeef\n"
      "rolloutPercentage: 50\n"
      "version: 3.7\n"
      "files: [{url: x}]\n"
      "path: latest.exe\n";
  for (const std::string& guid : {kValue2147483647, kValue2147483648}) {
    ScopedMachineId id(MachineIdSource::Value(guid));
    CapturedLog log;
    EXPECT_EQ(Select(decorated), Select(plain)) << guid;
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(Rollout, BoundaryIdentitiesHaveTheirValues) {
  EXPECT_EQ(ReferenceH0(kValue0 + "37"), 0u);
  EXPECT_EQ(ReferenceH0(kValue2147483647 + "37"), 2147483647u);
  EXPECT_EQ(ReferenceH0(kValue2147483648 + "37"), 2147483648u);
  EXPECT_EQ(ReferenceH0(kValueMax + "37"), 4294967295u);
  for (const std::string& guid : {kValue0, kValue2147483647, kValue2147483648, kValueMax})
    EXPECT_EQ(RolloutValue(guid + "37"), ReferenceH0(guid + "37")) << guid;
}

TEST(Rollout, PlacementAtTheBoundaries) {
  struct Placement {
    const std::string& guid;
    const char* percentage;
    bool latest;
  } placements[] = {
      {kValue2147483647, "50", true},   {kValue2147483648, "50", false}, {kValueMax, "100", false},
      {kValueMax, "150", true},         {kValueMax, ".inf", true},       {kValue2147483648, "100", true},
      {kValue0, "0", false},            {kValue0, "1e-300", true},       {kValue0, "-0.0", false},
      {kValue2147483648, "50.0000001", true},
  };
  for (const Placement& p : placements) {
    ScopedMachineId id(MachineIdSource::Value(p.guid));
    EXPECT_EQ(Select(RolloutManifest(p.percentage)), p.latest ? kLatest : kPrevious) << p.guid << " at " << p.percentage;
  }
}

TEST(Rollout, MachineIdFileDecidesThePlacement) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kp-rollout-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  std::filesystem::create_directories(dir);
  struct Machine {
    std::string file;
    std::string url;
  } machines[] = {
      {"4d1f8a3e6b2c4e9ab7d50b0009e223e7\n", kLatest},    // 2147483647
      {"4D1F8A3E6B2C4E9AB7D50E000DB7F752\n", kPrevious},  // 2147483648
  };
  int n = 0;
  for (const Machine& m : machines) {
    const std::string path = (dir / ("machine-id" + std::to_string(n++))).string();
    std::ofstream(path) << m.file;
    ScopedMachineId id(MachineIdSource::File(path));
    EXPECT_EQ(Select(RolloutManifest("50")), m.url) << m.file;
  }
  std::filesystem::remove_all(dir);
}

TEST(Rollout, DecisionMatchesAnIndependentDigest) {
  // Random GUIDs, several versions and percentages: the URL is the one that OpenSSL's H0
  // of the digest input gives, and the same on every call.
  struct Version {
    const char* text;
    const char* digits;
  } versions[] = {{"3.7", "37"}, {"1.10", "110"}, {"\"3.10.2-beta\"", "310"}, {"-1.5", "-15"}, {"01.02", "12"}};
  std::mt19937 random(7);
  for (int i = 0; i < 64; ++i) {
    char guid[37];
    std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%04x-%04x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xFFFF),
                  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xFFFF),
                  static_cast<unsigned>(random()));
    const Version& version = versions[i % 5];
    const double percentage = static_cast<double>(random() % 101);
    const uint32_t h0 = ReferenceH0(std::string(guid) + version.digits);
    const bool latest = percentage / 100.0 * 4294967295.0 > static_cast<double>(h0);
    ScopedMachineId id(MachineIdSource::Value(guid));
    const std::string manifest = RolloutManifest(std::to_string(static_cast<int>(percentage)), version.text);
    EXPECT_EQ(Select(manifest), latest ? kLatest : kPrevious) << guid << " " << version.text << " " << percentage;
    EXPECT_EQ(Select(manifest), Select(manifest));
  }
}

TEST(Rollout, EmptyMachineGuidHashesTheVersionAlone) {
  const uint32_t h0 = ReferenceH0("37");
  ScopedMachineId id(MachineIdSource::Value(""));
  // A percentage just above and just below the value's place puts it on either side.
  const double place = static_cast<double>(h0) / 4294967295.0 * 100.0;
  char above[64], below[64];
  std::snprintf(above, sizeof above, "%.17g", place + 1e-6);
  std::snprintf(below, sizeof below, "%.17g", place - 1e-6);
  EXPECT_EQ(Select(RolloutManifest(above)), kLatest);
  EXPECT_EQ(Select(RolloutManifest(below)), kPrevious);
}

TEST(TakesLatestBuild, ThresholdComparison) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double percentage;
    uint32_t value;
    bool latest;
  } cases[] = {
      {50, 2147483647u, true},  {50, 2147483648u, false},  {100, 4294967294u, true}, {100, 4294967295u, false},
      {150, 4294967295u, true}, {inf, 4294967295u, true},  {0, 0u, false},           {-5, 0u, false},
      {-inf, 0u, false},        {std::nan(""), 0u, false}, {1e-300, 0u, true},       {100, 0u, true},
  };
  for (const Case& c : cases) EXPECT_EQ(TakesLatestBuild(c.percentage, c.value), c.latest) << c.percentage << " " << c.value;
}

TEST(ReadReleaseVersion, NumbersAndDigestInput) {
  struct Case {
    const char* text;
    int32_t major, minor;
  } cases[] = {
      {"3.10", 3, 10},        {"3.10.2-beta", 3, 10},   {"3.1", 3, 1},
      {"01.02", 1, 2},        {"3_7", 3, 7},            {"3 . 7", 3, 7},
      {"-1.5", -1, 5},        {"3-7", 3, 7},            {" +3 .\t-7x", 3, -7},
      {"1.12", 1, 12},        {"11.2", 11, 2},          {"-2147483648.2147483647", -2147483648, 2147483647},
      {"3.7.", 3, 7},
  };
  for (const Case& c : cases) {
    const ReleaseVersion v = ReadReleaseVersion(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
  }
  auto input = [](const char* text) { return RolloutDigestInput("g", ReadReleaseVersion(text)); };
  EXPECT_EQ(input("3.10"), input("3.10.2-beta"));
  EXPECT_NE(input("3.1"), input("3.10"));
  EXPECT_EQ(input("01.02"), input("1.2"));
  EXPECT_EQ(input("1.12"), input("11.2"));
  EXPECT_EQ(input("-1.5"), "g-15");
  EXPECT_EQ(input("+3.+7"), "g37");
  EXPECT_EQ(RolloutDigestInput("", ReadReleaseVersion("3.7")), "37");
}

TEST(ReadReleaseVersion, MalformedTexts) {
  for (const char* text : {"", "3", "3 7", "3.", "3..7", ". 7", "v3.7", "+.7", "- 3.7", "3.- 7", "2147483648.1",
                           "-2147483649.1", "1.2147483648", "  "}) {
    try {
      ReadReleaseVersion(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Invalid semver format!") << text;
    }
  }
}

}  // namespace
