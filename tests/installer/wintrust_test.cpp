// WinVerifyTrust on real signed and unsigned PE files, each verdict checked against
// osslsigncode; malformed images built from a real signed one.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>

#include "platform/src/base/layer_util.h"
#include "platform/src/wintrust/authenticode.h"
#include "platform/win32.h"
#include "tests/installer/test_files.h"

namespace {

using kp_test::Fixture;
using kp_test::ReadBytes;
using kp_test::TempFolder;
using kp_test::WriteBytes;

std::string Hex(LONG code) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << static_cast<uint32_t>(code);
  return out.str();
}

// The way the installer asks: verify, then close the state.
LONG Verify(const boost::filesystem::path& file) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
  EXPECT_EQ(data.hWVTStateData, nullptr);
  return result;
}

bool OsslsigncodeAccepts(const boost::filesystem::path& file) {
  const std::string command = std::string(KP_OSSLSIGNCODE) + " verify -CAfile '" + KP_CA_BUNDLE + "' -in '" +
                              file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class WinVerifyTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test CA is the only trusted root.
    setenv("SSL_CERT_FILE", KP_CA_BUNDLE, 1);
    setenv("SSL_CERT_DIR", (folder.path() / "no-certs").c_str(), 1);
  }
  TempFolder folder;
};

struct FileCase {
  const char* name;
  std::function<boost::filesystem::path(const boost::filesystem::path& folder)> make;
  LONG expected;
};

boost::filesystem::path FixtureFile(const char* name) { return Fixture(name); }

// One byte of the code changed after signing.
boost::filesystem::path Tampered(const boost::filesystem::path& folder) {
  std::string bytes = ReadBytes(Fixture("kp_installer_signed_sha256"));
  bytes[0x400 + 16] ^= 0x01;
  const auto file = folder / "tampered.exe";
  WriteBytes(file, bytes);
  return file;
}

TEST_F(WinVerifyTrustTest, GivesTheWindowsResultForEachFileAndAgreesWithOsslsigncode) {
  const FileCase cases[] = {
      {"signed, SHA-256", [](auto&) { return FixtureFile("kp_installer_signed_sha256"); }, 0},
      {"signed, SHA-1", [](auto&) { return FixtureFile("kp_installer_signed_sha1"); }, 0},
      {"unsigned", [](auto&) { return FixtureFile("kp_installer_exit0"); }, TRUST_E_NOSIGNATURE},
      {"one byte changed after signing", Tampered, TRUST_E_BAD_DIGEST},
      {"signer from an untrusted CA", [](auto&) { return FixtureFile("kp_installer_signed_untrusted"); },
       CERT_E_UNTRUSTEDROOT},
      {"expired signer", [](auto&) { return FixtureFile("kp_installer_signed_expired"); }, CERT_E_EXPIRED},
      {"signer without code-signing usage", [](auto&) { return FixtureFile("kp_installer_signed_nousage"); },
       CERT_E_WRONG_USAGE},
      {"text file named .exe",
       [](const boost::filesystem::path& folder) {
         WriteBytes(folder / "notes.exe", "MZ is not enough: this is a text file.\n");
         return folder / "notes.exe";
       },
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"missing file", [](const boost::filesystem::path& folder) { return folder / "missing.exe"; },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a folder", [](const boost::filesystem::path& folder) { return folder; },
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::filesystem::path file = c.make(folder.path());
    EXPECT_EQ(Hex(Verify(file)), Hex(c.expected));
    EXPECT_EQ(OsslsigncodeAccepts(file), c.expected == 0);
  }
}

TEST_F(WinVerifyTrustTest, UnreadableFileGivesTheFileError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto file = folder.path() / "locked.exe";
  boost::filesystem::copy_file(Fixture("kp_installer_signed_sha256"), file);
  boost::filesystem::permissions(file, boost::filesystem::no_perms);
  EXPECT_EQ(Hex(Verify(file)), Hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
}

TEST_F(WinVerifyTrustTest, TrustComesFromTheDefaultStoreOnly) {
  // With no trusted roots, the test CA's signer chains to nothing known.
  const auto empty = folder.path() / "empty.pem";
  WriteBytes(empty, "");
  setenv("SSL_CERT_FILE", empty.c_str(), 1);
  EXPECT_EQ(Hex(Verify(Fixture("kp_installer_signed_sha256"))), Hex(CERT_E_CHAINING));
}

TEST_F(WinVerifyTrustTest, UnknownActionAndWrongChoiceAreRefused) {
  const std::wstring path = Fixture("kp_installer_signed_sha256").wstring();
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(Hex(WinVerifyTrust(nullptr, &other, &data)), Hex(TRUST_E_PROVIDER_UNKNOWN));
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  data.dwUnionChoice = WTD_CHOICE_CATALOG;
  EXPECT_NE(WinVerifyTrust(nullptr, &action, &data), 0);
  // Without a state action no state is kept.
  data.dwUnionChoice = WTD_CHOICE_FILE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
  EXPECT_EQ(data.hWVTStateData, nullptr);
}

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Offsets in the signed fixture, read from its own headers.
struct Offsets {
  size_t peHeader, certDirectory, certTable, certSize;
};
Offsets Locate(const std::string& b) {
  auto layout = platform::detail::ReadPeLayout(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  if (!layout) throw std::runtime_error("fixture is not a PE image");
  return {Get32(b, 60), layout->certDirectoryOffset, layout->certTableOffset, layout->certTableSize};
}

TEST_F(WinVerifyTrustTest, MalformedImagesFailWithoutCrashing) {
  const std::string signedImage = ReadBytes(Fixture("kp_installer_signed_sha256"));
  const Offsets at = Locate(signedImage);
  ASSERT_GT(at.certSize, 64u);
  ASSERT_EQ(at.certTable + at.certSize, signedImage.size());

  struct Mutation {
    const char* name;
    std::function<void(std::string&)> apply;
    LONG expected;
  };
  const Mutation mutations[] = {
      {"cut inside the DOS header", [](std::string& b) { b.resize(40); }, TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"cut inside the optional header", [&](std::string& b) { b.resize(at.peHeader + 30); },
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"PE header offset past the end", [](std::string& b) { Put32(b, 60, 0xFFFFFFF0u); },
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"no PE signature", [&](std::string& b) { b[at.peHeader] = 'X'; }, TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"unknown optional header magic", [&](std::string& b) { b[at.peHeader + 24] = 0x07; },
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"certificate table past the end", [&](std::string& b) { Put32(b, at.certDirectory, 0xFFFFFF00u); },
       TRUST_E_NOSIGNATURE},
      {"certificate table longer than the file", [&](std::string& b) { Put32(b, at.certDirectory + 4, 0x7FFFFFFFu); },
       TRUST_E_NOSIGNATURE},
      {"certificate table over the headers", [&](std::string& b) { Put32(b, at.certDirectory, 16); },
       TRUST_E_NOSIGNATURE},
      {"file cut inside the certificate table", [&](std::string& b) { b.resize(at.certTable + at.certSize / 2); },
       TRUST_E_NOSIGNATURE},
      {"entry length beyond the table", [&](std::string& b) { Put32(b, at.certTable, 0xFFFFFFFFu); },
       TRUST_E_NOSIGNATURE},
      {"entry of another type", [&](std::string& b) { b[at.certTable + 6] = 0x01; }, TRUST_E_NOSIGNATURE},
      {"garbage DER", [&](std::string& b) { std::memset(b.data() + at.certTable + 8, 0xA5, at.certSize - 8); },
       TRUST_E_BAD_DIGEST},
      {"DER length past its entry",
       [&](std::string& b) {
         b[at.certTable + 9] = static_cast<char>(0x84);
         Put32(b, at.certTable + 10, 0xFFFFFF7Fu);
       },
       TRUST_E_BAD_DIGEST},
      {"signature bytes changed", [&](std::string& b) { b[at.certTable + at.certSize - 40] ^= 0x55; },
       TRUST_E_BAD_DIGEST},
      {"data appended after the signature", [](std::string& b) { b += "appended"; }, TRUST_E_BAD_DIGEST},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    std::string bytes = signedImage;
    m.apply(bytes);
    const auto file = folder.path() / "malformed.exe";
    WriteBytes(file, bytes);
    EXPECT_EQ(Hex(Verify(file)), Hex(m.expected));
    EXPECT_FALSE(OsslsigncodeAccepts(file));
  }
}

// Inputs the fuzzer once found crashing; each must now give a failure code.
TEST(AuthenticodeFuzzRegressions, EveryKeptInputFails) {
  size_t seen = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(KP_FUZZ_REGRESSIONS_DIR)) {
    if (!boost::filesystem::is_regular_file(entry) || entry.path().filename() == "README") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = ReadBytes(entry.path());
    EXPECT_NE(platform::detail::VerifyAuthenticode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no crashing input has been kept";
}

}  // namespace
