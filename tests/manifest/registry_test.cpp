// The registry's machine identity: /etc/machine-id (or a test source) as "MachineGuid",
// with the Windows buffer rules, and the manifest reader's use of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "manifest/rollout.h"
#include "platform/testing/machine_id.h"
#include "platform/win32.h"
#include "tests/manifest/captured_log.h"

namespace {

using manifest_test::ScopedMachineId;
using platform::testing::MachineIdSource;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kp-registry-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

struct Query {
  LSTATUS result;
  std::wstring text;
  DWORD size;
  DWORD type;
};

// Reads "MachineGuid" as the installer does: a WCHAR buffer of 520 with the size 520.
Query QueryMachineGuid(DWORD size = 520) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) return {opened, L"", 0, 0};
  WCHAR buffer[521];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  DWORD type = REG_NONE;
  const LSTATUS result = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(buffer[520], L'#');
  if (result != ERROR_SUCCESS) {
    EXPECT_EQ(buffer[0], L'#') << "wrote on failure";
    return {result, L"", size, type};
  }
  return {result, std::wstring(buffer), size, type};
}

TEST(Registry, MachineIdFileBecomesLowerCaseGuidText) {
  TempDir dir;
  struct Case {
    std::string content;
    LSTATUS result;
    std::wstring guid;
  } cases[] = {
      {"4d1f8a3e6b2c4e9ab7d50b0009e223e7\n", ERROR_SUCCESS, L"4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7"},
      {"4D1F8A3E6B2C4E9AB7D50B0009E223E7\n", ERROR_SUCCESS, L"4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7"},
      {"0123456789abcdef0123456789abcdef", ERROR_SUCCESS, L"01234567-89ab-cdef-0123-456789abcdef"},
      {"", ERROR_FILE_NOT_FOUND, L""},
      {"uninitialized\n", ERROR_FILE_NOT_FOUND, L""},
      {"4d1f8a3e6b2c4e9ab7d50b0009e223e\n", ERROR_FILE_NOT_FOUND, L""},    // 31 digits
      {"4d1f8a3e6b2c4e9ab7d50b0009e223e70\n", ERROR_FILE_NOT_FOUND, L""},  // 33 digits
      {"4d1f8a3e6b2c4e9ab7d50b0009e223eg\n", ERROR_FILE_NOT_FOUND, L""},
      {"4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7\n", ERROR_FILE_NOT_FOUND, L""},
      {"4d1f8a3e6b2c4e9ab7d50b0009e223e7\n\n", ERROR_FILE_NOT_FOUND, L""},
      {" 4d1f8a3e6b2c4e9ab7d50b0009e223e7\n", ERROR_FILE_NOT_FOUND, L""},
  };
  int n = 0;
  for (const Case& c : cases) {
    ScopedMachineId id(MachineIdSource::File(dir.Write("id" + std::to_string(n++), c.content)));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, c.result) << c.content;
    EXPECT_EQ(q.text, c.guid) << c.content;
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(q.type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(q.size, 74u);  // 36 units and the terminator, two bytes each
    }
  }
  ScopedMachineId missing(MachineIdSource::File(dir.Write("x", "") + ".missing"));
  EXPECT_EQ(QueryMachineGuid().result, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, DefaultSourceIsEtcMachineId) {
  std::ifstream file("/etc/machine-id");
  std::string line;
  const bool wellFormed = std::getline(file, line) && line.size() == 32 &&
                          line.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  const Query q = QueryMachineGuid();
  if (!wellFormed) {
    EXPECT_EQ(q.result, ERROR_FILE_NOT_FOUND);
    return;
  }
  ASSERT_EQ(q.result, ERROR_SUCCESS);
  ASSERT_EQ(q.text.size(), 36u);
  std::wstring digits;
  for (wchar_t c : q.text)
    if (c != L'-') digits.push_back(c);
  std::wstring expected;
  for (char c : line) expected.push_back(static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c))));
  EXPECT_EQ(digits, expected);
  EXPECT_EQ(q.text[8], L'-');
  EXPECT_EQ(q.text[23], L'-');
}

TEST(Registry, SizeIsCountedInTwoByteUnits) {
  // 259 characters and the terminator take 520 bytes: they fit. 260 do not.
  {
    ScopedMachineId id(MachineIdSource::Value(std::string(259, 'g')));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, ERROR_SUCCESS);
    EXPECT_EQ(q.text, std::wstring(259, L'g'));
    EXPECT_EQ(q.size, 520u);
  }
  {
    ScopedMachineId id(MachineIdSource::Value(std::string(260, 'g')));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, ERROR_MORE_DATA);
    EXPECT_EQ(q.size, 522u);
  }
  {
    // A character outside the BMP is two UTF-16 units on Windows, so it counts twice.
    ScopedMachineId id(MachineIdSource::Value(std::string(257, 'g') + "\xf0\x9f\x94\x91"));
    EXPECT_EQ(QueryMachineGuid().result, ERROR_SUCCESS);
    EXPECT_EQ(QueryMachineGuid(519).result, ERROR_MORE_DATA);
  }
  {
    ScopedMachineId id(MachineIdSource::Value(std::string(258, 'g') + "\xf0\x9f\x94\x91"));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, ERROR_MORE_DATA);
    EXPECT_EQ(q.size, 522u);
  }
  {
    ScopedMachineId id(MachineIdSource::Value(""));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, ERROR_SUCCESS);
    EXPECT_EQ(q.text, L"");
    EXPECT_EQ(q.size, 2u);
  }
  // Without a buffer the call gives the size needed.
  ScopedMachineId id(MachineIdSource::Value("abc"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, KeysValuesAndHandles) {
  ScopedMachineId id(MachineIdSource::Value("guid"));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Other", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, 0x0002 /* KEY_SET_VALUE */, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\MICROSOFT\\cryptography", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR buffer[520] = {};
  DWORD size = 520;
  EXPECT_EQ(RegQueryValueExW(key, L"machineguid", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), L"guid");
  size = 520;
  EXPECT_EQ(RegQueryValueExW(key, L"MachineGuids", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  size = 520;
  EXPECT_EQ(RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
            ERROR_INVALID_HANDLE);

  ScopedMachineId noKey(MachineIdSource::NoKey());
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  ScopedMachineId absent(MachineIdSource::Absent());
  EXPECT_EQ(QueryMachineGuid().result, ERROR_FILE_NOT_FOUND);
}

TEST(ReadMachineGuid, GivesUtf8TextOrRaises) {
  {
    ScopedMachineId id(MachineIdSource::Value("caf\xc3\xa9-\xf0\x9f\x94\x91"));
    EXPECT_EQ(ReadMachineGuid(), "caf\xc3\xa9-\xf0\x9f\x94\x91");
  }
  {
    ScopedMachineId id(MachineIdSource::Value(""));
    EXPECT_EQ(ReadMachineGuid(), "");
  }
  {
    ScopedMachineId id(MachineIdSource::Value(std::string(259, 'z')));
    EXPECT_EQ(ReadMachineGuid(), std::string(259, 'z'));
  }
  struct Case {
    MachineIdSource source;
    const char* message;
  } cases[] = {
      {MachineIdSource::NoKey(), "Failed to open registry key for MachineGuid."},
      {MachineIdSource::Absent(), "Failed to query MachineGuid."},
      {MachineIdSource::Value(std::string(260, 'z')), "Failed to query MachineGuid."},
      {MachineIdSource::File("/nonexistent/machine-id"), "Failed to query MachineGuid."},
  };
  for (const Case& c : cases) {
    ScopedMachineId id(c.source);
    try {
      ReadMachineGuid();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
