// WinVerifyTrust on real signed and unsigned PE files, each verdict checked against
// osslsigncode; malformed images built from a real signed one.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <optional>
#include <utility>
#include <sstream>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/wintrust/authenticode.h"
#include "platform/crypt32.h"
#include "tests/support/test_files.h"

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

// The way the installer asks: verify the file (through `file` when it is given), hand the
// state the verification keeps to `whileKept`, then close that state.
template <typename WhileKept>
LONG VerifyKeepingState(const std::wstring& path, HANDLE file, WhileKept whileKept) {
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  info.hFile = file;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  const HANDLE state = data.hWVTStateData;
  whileKept(state);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
  EXPECT_EQ(data.hWVTStateData, nullptr);
  EXPECT_EQ(WTHelperProvDataFromStateData(state), nullptr) << "closed state is gone";
  return result;
}

LONG Verify(const boost::filesystem::path& file) {
  return VerifyKeepingState(file.wstring(), nullptr, [](HANDLE) {});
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
      // Its image digest is the signed one, but the table lies over the last section's
      // raw data, which the loader maps: no usable signature.
      {"certificate table moved into the last section", [](auto&) { return FixtureFile("kp_installer_moved_table"); },
       TRUST_E_NOSIGNATURE},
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

// Verify(file) as a user who is not root: root reads every file, so a root test process
// makes the check in a child that has become the unprivileged user nobody first.
LONG VerifyUnprivileged(const boost::filesystem::path& file) {
  if (geteuid() != 0) return Verify(file);
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return E_FAIL;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    LONG result = E_FAIL;
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() == uid) result = Verify(file);
    if (write(pipeFds[1], &result, sizeof result) != sizeof result) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  LONG result = E_FAIL;
  if (child < 0 || read(pipeFds[0], &result, sizeof result) != sizeof result) result = E_FAIL;
  close(pipeFds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return result;
}

TEST_F(WinVerifyTrustTest, UnreadableFileGivesTheFileError) {
  const auto file = folder.path() / "locked.exe";
  boost::filesystem::copy_file(Fixture("kp_installer_signed_sha256"), file);
  // The same file readable is a good one: only the rights make the difference.
  boost::filesystem::permissions(file, boost::filesystem::owner_read | boost::filesystem::group_read |
                                           boost::filesystem::others_read);
  EXPECT_EQ(Hex(VerifyUnprivileged(file)), Hex(0));
  boost::filesystem::permissions(file, boost::filesystem::no_perms);
  EXPECT_EQ(Hex(VerifyUnprivileged(file)), Hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
}

// Extended key usages nest: every CA on the chain that names usages must allow code
// signing (or any usage), as Windows' chain engine requires. osslsigncode does not check
// this, so the verdicts stand alone.
TEST_F(WinVerifyTrustTest, IssuersWhoseUsagesExcludeCodeSigningCannotVouchForASigner) {
  // A second trusted root whose own usage is serverAuth only.
  const auto bundle = folder.path() / "roots.pem";
  WriteBytes(bundle, ReadBytes(boost::filesystem::path(KP_PKI_DIR) / "ca.crt") +
                         ReadBytes(boost::filesystem::path(KP_PKI_DIR) / "serverauth-root.crt"));
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  const struct {
    const char* fixture;
    LONG expected;
  } cases[] = {
      {"kp_installer_signed_via_ca_serverauth", CERT_E_WRONG_USAGE},
      {"kp_installer_signed_via_serverauth_root", CERT_E_WRONG_USAGE},
      {"kp_installer_signed_via_ca_codesign", 0},
      {"kp_installer_signed_via_ca_anyeku", 0},
      {"kp_installer_signed_via_ca_plain", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(Hex(Verify(Fixture(c.fixture))), Hex(c.expected));
  }
}

// Data between the last section and the certificate table (an installer's payload) is
// allowed, and the digest covers it: signed that way the file passes, and one byte of the
// payload changed breaks it.
TEST_F(WinVerifyTrustTest, DataAfterTheLastSectionIsPartOfTheSignedImage) {
  const auto unsigned_ = folder.path() / "with-payload.exe";
  WriteBytes(unsigned_, ReadBytes(Fixture("kp_installer_exit0")) + std::string(4096, '\x5a') + "payload end");
  const auto signed_ = folder.path() / "with-payload-signed.exe";
  const std::string pki = KP_PKI_DIR;
  const std::string command = std::string(KP_OSSLSIGNCODE) + " sign -certs '" + pki + "/leaf.crt' -key '" + pki +
                              "/leaf.key' -h sha256 -in '" + unsigned_.string() + "' -out '" + signed_.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Hex(Verify(signed_)), Hex(0));
  EXPECT_TRUE(OsslsigncodeAccepts(signed_));

  std::string bytes = ReadBytes(signed_);
  const size_t payload = ReadBytes(Fixture("kp_installer_exit0")).size() + 100;
  bytes[payload] ^= 0x01;
  WriteBytes(signed_, bytes);
  EXPECT_EQ(Hex(Verify(signed_)), Hex(TRUST_E_BAD_DIGEST));
  EXPECT_FALSE(OsslsigncodeAccepts(signed_));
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
  size_t lastSection;  // file offset of the raw data that comes last
};
Offsets Locate(const std::string& b) {
  auto layout = platform::detail::ReadPeLayout(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  if (!layout) throw std::runtime_error("fixture is not a PE image");
  const size_t pe = Get32(b, 60);
  const size_t sections = static_cast<uint8_t>(b[pe + 6]) | static_cast<uint8_t>(b[pe + 7]) << 8;
  const size_t optionalSize = static_cast<uint8_t>(b[pe + 20]) | static_cast<uint8_t>(b[pe + 21]) << 8;
  size_t last = 0;
  for (size_t i = 0; i < sections; ++i) {
    const size_t header = pe + 24 + optionalSize + i * 40;
    if (Get32(b, header + 16) != 0) last = std::max<size_t>(last, Get32(b, header + 20));
  }
  return {pe, layout->certDirectoryOffset, layout->certTableOffset, layout->certTableSize, last};
}

TEST_F(WinVerifyTrustTest, MalformedImagesFailWithoutCrashing) {
  const std::string signedImage = ReadBytes(Fixture("kp_installer_signed_sha256"));
  const Offsets at = Locate(signedImage);
  ASSERT_GT(at.certSize, 64u);
  ASSERT_EQ(at.certTable + at.certSize, signedImage.size());
  // The table follows the last section's raw data directly.
  ASSERT_EQ(platform::detail::ReadPeLayout(reinterpret_cast<const uint8_t*>(signedImage.data()), signedImage.size())
                ->imageEnd,
            at.certTable);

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
      // The table's own bytes copied over the start of the last section's raw data, the
      // directory pointing there, the size reaching to the end of the file.
      {"certificate table inside the last section",
       [&](std::string& b) {
         std::memmove(b.data() + at.lastSection, b.data() + at.certTable, at.certSize);
         Put32(b, at.certDirectory, static_cast<uint32_t>(at.lastSection));
         Put32(b, at.certDirectory + 4, static_cast<uint32_t>(b.size() - at.lastSection));
       },
       TRUST_E_NOSIGNATURE},
      {"certificate table starting on the last byte of the last section",
       [&](std::string& b) {
         b.erase(at.certTable - 1, 1);
         Put32(b, at.certDirectory, static_cast<uint32_t>(at.certTable - 1));
       },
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

// Malformed signatures that must be refused (see fuzz_regressions/README): a name that
// begins "notpe-", "nosignature-" or "baddigest-" gives the code the input must get; any
// other (one whose code depends on the trusted roots, or an input scripts/fuzz kept) must
// get a failure code. osslsigncode refuses them too.
TEST(AuthenticodeFuzzRegressions, EveryKeptInputFails) {
  const std::pair<std::string, LONG> named[] = {
      {"notpe-", TRUST_E_SUBJECT_FORM_UNKNOWN}, {"nosignature-", TRUST_E_NOSIGNATURE}, {"baddigest-", TRUST_E_BAD_DIGEST}};
  size_t seen = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(KP_FUZZ_REGRESSIONS_DIR)) {
    if (!boost::filesystem::is_regular_file(entry) || entry.path().filename() == "README") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = ReadBytes(entry.path());
    const LONG result = platform::detail::VerifyAuthenticode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string name = entry.path().filename().string();
    std::optional<LONG> expected;
    for (const auto& [prefix, code] : named)
      if (name.rfind(prefix, 0) == 0) expected = code;
    if (expected) {
      EXPECT_EQ(Hex(result), Hex(*expected));
    } else {
      EXPECT_NE(result, 0);
    }
    EXPECT_FALSE(OsslsigncodeAccepts(entry.path()));
    ++seen;
  }
  EXPECT_GT(seen, 0u) << "no kept input in " << KP_FUZZ_REGRESSIONS_DIR;
}

// ---- The file handle, the kept state and the signer's name

// CreateFileW's handle of `file`, for reading.
HANDLE OpenForReading(const boost::filesystem::path& file) {
  return CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The signer's simple display name from kept state, as the installer reads it; nothing
// when the state names no signer.
std::optional<std::wstring> SignerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  if (!provider) return std::nullopt;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer) return std::nullopt;
  CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
  if (!certificate) return std::nullopt;
  EXPECT_EQ(WTHelperGetProvCertFromChain(signer, 1), nullptr) << "the chain kept is the signer's own certificate";
  const DWORD size = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  std::wstring name(size, L'\0');
  EXPECT_EQ(CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size),
            size);
  name.resize(size - 1);
  return name;
}

// Verifies through a handle, with a path that names nothing: the bytes come through the
// handle alone. Gives the result and the signer's name read before the state is closed.
std::pair<LONG, std::optional<std::wstring>> VerifyHandle(HANDLE file) {
  std::optional<std::wstring> name;
  const LONG result = VerifyKeepingState(L"/nonexistent/named-only.exe", file, [&name](HANDLE state) {
    EXPECT_NE(WTHelperProvDataFromStateData(state), nullptr);
    name = SignerName(state);
  });
  return {result, name};
}

TEST_F(WinVerifyTrustTest, KeptStateNamesTheSignerEvenWhenTheCheckFails) {
  struct Case {
    const char* fixture;
    LONG expected;
    std::optional<std::wstring> signer;
  } cases[] = {
      {"kp_installer_signed_sha256", 0, L"Kivrel Peskor Test Signer"},
      {"kp_installer_signed_other", 0, L"Kivrel Peskor Other Publisher"},
      {"kp_installer_signed_expired", CERT_E_EXPIRED, L"Kivrel Peskor Expired Signer"},
      {"kp_installer_signed_untrusted", CERT_E_UNTRUSTEDROOT, L"Kivrel Peskor Untrusted Signer"},
      {"kp_installer_exit0", TRUST_E_NOSIGNATURE, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const HANDLE file = OpenForReading(Fixture(c.fixture));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto [result, signer] = VerifyHandle(file);
    EXPECT_EQ(Hex(result), Hex(c.expected));
    EXPECT_EQ(signer, c.signer);
    EXPECT_TRUE(CloseHandle(file));
  }
}

// What was opened is what is checked, whatever the path names by then.
TEST_F(WinVerifyTrustTest, TheOpenFileIsCheckedNotWhatItsPathNamesLater) {
  const auto installer = folder.path() / "setup.exe";
  boost::filesystem::copy_file(Fixture("kp_installer_signed_sha256"), installer);
  const HANDLE file = OpenForReading(installer);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  boost::filesystem::copy_file(Fixture("kp_installer_exit0"), folder.path() / "planted.exe");
  boost::filesystem::rename(folder.path() / "planted.exe", installer);
  EXPECT_EQ(Hex(Verify(installer)), Hex(TRUST_E_NOSIGNATURE));
  EXPECT_EQ(Hex(VerifyHandle(file).first), Hex(0));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(WinVerifyTrustTest, StrayHandlesAreNeitherFilesNorState) {
  EXPECT_EQ(WTHelperProvDataFromStateData(nullptr), nullptr);
  int notState = 0;
  EXPECT_EQ(WTHelperProvDataFromStateData(&notState), nullptr);
  EXPECT_EQ(WTHelperGetProvSignerFromChain(nullptr, 0, FALSE, 0), nullptr);
  EXPECT_EQ(WTHelperGetProvCertFromChain(nullptr, 0), nullptr);
  // A handle that is not a file's: the check says so instead of reading anything.
  EXPECT_EQ(Hex(VerifyHandle(&notState).first), Hex(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)));
}

TEST_F(WinVerifyTrustTest, CertGetNameStringFollowsTheBufferRules) {
  const std::string der = [] {
    const auto fixture = Fixture("kp_installer_signed_other");
    const HANDLE file = OpenForReading(fixture);
    std::string bytes;
    VerifyKeepingState(fixture.wstring(), file, [&bytes](HANDLE state) {
      PCCERT_CONTEXT context =
          WTHelperGetProvCertFromChain(WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(state), 0, FALSE, 0),
                                       0)
              ->pCert;
      bytes.assign(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
    });
    CloseHandle(file);
    return bytes;
  }();
  CERT_CONTEXT context = {};
  context.dwCertEncodingType = X509_ASN_ENCODING;
  context.pbCertEncoded = reinterpret_cast<BYTE*>(const_cast<char*>(der.data()));
  context.cbCertEncoded = static_cast<DWORD>(der.size());
  const std::wstring full = L"Kivrel Peskor Other Publisher";

  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), full.size() + 1);
  wchar_t shortBuffer[7];
  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, shortBuffer, 7), 7u);
  EXPECT_EQ(std::wstring(shortBuffer), L"Kivrel");
  wchar_t buffer[64];
  // Another name type, or bytes that are no certificate: the empty text.
  EXPECT_EQ(CertGetNameStringW(&context, 1 /* CERT_NAME_EMAIL_TYPE */, 0, nullptr, buffer, 64), 1u);
  EXPECT_EQ(buffer[0], L'\0');
  CERT_CONTEXT garbage = context;
  garbage.cbCertEncoded = 10;
  EXPECT_EQ(CertGetNameStringW(&garbage, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer, 64), 1u);
  EXPECT_EQ(buffer[0], L'\0');
}

// Subjects without a common name fall back as Windows does: organisational unit, then
// organisation, then e-mail address, then the first attribute.
TEST_F(WinVerifyTrustTest, SimpleDisplayNameFallsBackWithoutACommonName) {
  struct Case {
    const char* subject;
    std::wstring name;
  } cases[] = {
      {"/O=Kivrel Org/OU=Builds/CN=Kivrel Signer", L"Kivrel Signer"},
      {"/O=Kivrel Org/OU=Builds", L"Builds"},
      {"/C=DE/O=Kivrel Org", L"Kivrel Org"},
      {"/C=DE/emailAddress=sign@kivrel.example", L"sign@kivrel.example"},
      {"/C=DE/L=Berlin", L"DE"},
      {"/CN=K\xc3\xb6nig Signer", L"K\u00f6nig Signer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const auto key = folder.path() / "key.pem";
    const auto der = folder.path() / "cert.der";
    const std::string command = std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -utf8 -keyout '") +
                                key.string() + "' -outform DER -out '" + der.string() + "' -subj '" + c.subject +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = ReadBytes(der);
    EXPECT_EQ(platform::detail::SubjectSimpleDisplayName(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              c.name);
  }
}

// A certificate made with the openssl command (self-signed, `subject` as -subj takes it),
// as DER.
std::string MakeCertificate(const boost::filesystem::path& folder, const std::string& subject) {
  const auto key = folder / "key.pem";
  const auto der = folder / "cert.der";
  // "+" joins attributes into one RDN.
  const std::string command = std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -utf8 ") +
                              (subject.find('+') != std::string::npos ? "-multivalue-rdn " : "") + "-keyout '" +
                              key.string() + "' -outform DER -out '" + der.string() + "' -subj '" + subject +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::string();
  return ReadBytes(der);
}

// A certificate of the test PKI, as DER.
std::string PkiCertificate(const boost::filesystem::path& folder, const std::string& name) {
  const auto der = folder / (name + ".der");
  const std::string command = std::string("openssl x509 -in '") + KP_PKI_DIR + "/" + name + ".crt' -outform DER -out '" +
                              der.string() + "'";
  if (std::system(command.c_str()) != 0) return std::string();
  return ReadBytes(der);
}

// The subject's common name as the publisher pin reads it, and how many common-name
// attributes the subject's decoding holds.
std::pair<std::wstring, int> CommonNameAndCount(const std::string& der) {
  CERT_CONTEXT context = {};
  context.dwCertEncodingType = X509_ASN_ENCODING;
  context.pbCertEncoded = reinterpret_cast<BYTE*>(const_cast<char*>(der.data()));
  context.cbCertEncoded = static_cast<DWORD>(der.size());
  char* oid = const_cast<char*>(szOID_COMMON_NAME);
  const DWORD size = CertGetNameStringW(&context, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  std::wstring name(size, L'\0');
  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size), size);
  name.resize(size - 1);

  const auto subject =
      platform::detail::SubjectEncoding(reinterpret_cast<const uint8_t*>(der.data()), der.size()).value();
  CERT_NAME_INFO* info = nullptr;
  DWORD infoSize = 0;
  EXPECT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.data(), static_cast<DWORD>(subject.size()),
                                  CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &infoSize));
  if (!info) return {name, -1};
  int count = 0;
  for (DWORD i = 0; i < info->cRDN; ++i)
    for (DWORD j = 0; j < info->rgRDN[i].cRDNAttr; ++j)
      if (std::strcmp(info->rgRDN[i].rgRDNAttr[j].pszObjId, szOID_COMMON_NAME) == 0) ++count;
  LocalFree(info);
  return {name, count};
}

// The common name is the subject's CN attribute, never another attribute in its place.
TEST_F(WinVerifyTrustTest, TheCommonNameIsTheSubjectsCnAttributeAlone) {
  struct Case {
    const char* subject;  // for openssl req; nullptr: the PKI's certificate `pki`
    const char* pki;
    std::wstring name;
    int count;
  } cases[] = {
      {"/O=Kivrel Org/OU=Builds/CN=Kivrel Signer", nullptr, L"Kivrel Signer", 1},
      {"/O=Kivrel Peskor Test Signer", nullptr, L"", 0},
      {"/OU=Kivrel Peskor Test Signer", nullptr, L"", 0},
      {"/emailAddress=Kivrel Peskor Test Signer", nullptr, L"", 0},
      {"/title=Kivrel Peskor Test Signer", nullptr, L"", 0},
      {"/CN=First Name/O=Kivrel Org/CN=Second Name", nullptr, L"First Name", 2},
      {"/CN=K\xc3\xb6nig Signer", nullptr, L"K\u00f6nig Signer", 1},
      // Two attributes in one RDN: both are counted.
      {"/CN=One+CN=Two", nullptr, L"One", 2},
      // Line breaks, a CR and a NUL are characters of the name like any other.
      {nullptr, "subject-control",
       std::wstring(L"Kivrel Peskor Test Signer\nKivrel Peskor Installer [INFO] attempting to launch app\n"
                    L"Kivrel Peskor Installer [INFO] finished\r\nx") +
           L'\0' + L"y",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject ? c.subject : c.pki);
    const std::string der = c.subject ? MakeCertificate(folder.path(), c.subject) : PkiCertificate(folder.path(), c.pki);
    ASSERT_FALSE(der.empty());
    const auto [name, count] = CommonNameAndCount(der);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(count, c.count);
  }
}

TEST(CryptDecodeObjectEx, DecodesANameIntoTheCallersBufferOrRefuses) {
  TempFolder folder;
  const std::string der = MakeCertificate(folder.path(), "/C=DE/O=Kivrel Org/CN=Kivrel Signer");
  ASSERT_FALSE(der.empty());
  const auto subject =
      platform::detail::SubjectEncoding(reinterpret_cast<const uint8_t*>(der.data()), der.size()).value();
  const DWORD subjectSize = static_cast<DWORD>(subject.size());

  // The size first, then a buffer of that size; a short one is refused.
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.data(), subjectSize, 0, nullptr, nullptr, &size));
  std::vector<BYTE> buffer(size);
  DWORD shortSize = size - 1;
  SetLastError(0);
  EXPECT_FALSE(
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.data(), subjectSize, 0, nullptr, buffer.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  ASSERT_TRUE(
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.data(), subjectSize, 0, nullptr, buffer.data(), &size));
  const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(buffer.data());
  ASSERT_EQ(info->cRDN, 3u);
  const char* types[] = {"2.5.4.6", "2.5.4.10", "2.5.4.3"};
  const char* values[] = {"DE", "Kivrel Org", "Kivrel Signer"};
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(types[i]);
    ASSERT_EQ(info->rgRDN[i].cRDNAttr, 1u);
    const CERT_RDN_ATTR& attribute = info->rgRDN[i].rgRDNAttr[0];
    EXPECT_STREQ(attribute.pszObjId, types[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(attribute.Value.pbData), attribute.Value.cbData), values[i]);
  }
  EXPECT_EQ(info->rgRDN[0].rgRDNAttr[0].dwValueType, static_cast<DWORD>(CERT_RDN_PRINTABLE_STRING));
  EXPECT_EQ(info->rgRDN[2].rgRDNAttr[0].dwValueType, static_cast<DWORD>(CERT_RDN_UTF8_STRING));

  // Bytes that are not one whole Name, and another structure type.
  CERT_NAME_INFO* allocated = nullptr;
  DWORD allocatedSize = 0;
  const std::string garbage = "\x30\x05not a name";
  SetLastError(0);
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, reinterpret_cast<const BYTE*>(garbage.data()),
                                   static_cast<DWORD>(garbage.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &allocated,
                                   &allocatedSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.data(), subjectSize - 1,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &allocated, &allocatedSize));
  EXPECT_EQ(allocated, nullptr);
  SetLastError(0);
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, reinterpret_cast<LPCSTR>(1), subject.data(), subjectSize,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &allocated, &allocatedSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(CreateFileW, OpensExistingFilesForReadingOnly) {
  TempFolder folder;
  const auto file = folder.path() / "setup.exe";
  WriteBytes(file, "MZ");
  struct Case {
    boost::filesystem::path path;
    DWORD access, disposition, error;
  } failures[] = {
      {folder.path() / "missing.exe", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {folder.path() / "missing" / "setup.exe", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {folder.path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
      {file, GENERIC_READ, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path.string());
    SetLastError(0);
    EXPECT_EQ(CreateFileW(c.path.wstring().c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  const HANDLE handle = OpenForReading(file);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_GE(platform::detail::FileDescriptorOf(handle), 0);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(platform::detail::FileDescriptorOf(handle), -1);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
