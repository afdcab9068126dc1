// WinVerifyTrust on real signed and unsigned PE files, each verdict checked against
// osslsigncode; malformed images built from a real signed one.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <optional>
#include <utility>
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
  const std::wstring path = L"/nonexistent/named-only.exe";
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
  EXPECT_NE(WTHelperProvDataFromStateData(state), nullptr);
  auto name = SignerName(state);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
  EXPECT_EQ(WTHelperProvDataFromStateData(state), nullptr) << "closed state is gone";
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
    const HANDLE file = OpenForReading(Fixture("kp_installer_signed_other"));
    WINTRUST_FILE_INFO info = {};
    info.cbStruct = sizeof info;
    info.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WinVerifyTrust(nullptr, &action, &data);
    PCCERT_CONTEXT context =
        WTHelperGetProvCertFromChain(
            WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0), 0)
            ->pCert;
    std::string bytes(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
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
