// The registry's machine identity: /etc/machine-id (or a test source) as "MachineGuid",
// with the Windows buffer rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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

// Characters, terminator included, that the installer's buffer of 520 bytes holds.
constexpr size_t kInstallerBufferChars = 520 / sizeof(WCHAR);

// Reads "MachineGuid" as the installer does: a WCHAR buffer of 520 with the size 520.
// Nothing may be written past the size given, nor anything at all on failure.
Query QueryMachineGuid(DWORD size = 520) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) return {opened, L"", 0, 0};
  WCHAR buffer[521];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  const std::string before(reinterpret_cast<const char*>(buffer), sizeof buffer);
  const DWORD given = size;
  DWORD type = REG_NONE;
  const LSTATUS result = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  const std::string after(reinterpret_cast<const char*>(buffer), sizeof buffer);
  const size_t untouched = result == ERROR_SUCCESS ? std::min<size_t>(given, sizeof buffer) : 0;
  EXPECT_EQ(after.substr(untouched), before.substr(untouched)) << "wrote past the size given or on failure";
  if (result != ERROR_SUCCESS) return {result, L"", size, type};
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
      EXPECT_EQ(q.size, 37 * sizeof(WCHAR));  // 36 characters and the terminator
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

TEST(Registry, SizesAreInBytesOfTheLayersWchar) {
  const size_t fits = kInstallerBufferChars - 1;  // and its terminator: 520 bytes
  struct Case {
    const char* name;
    std::string value;
    LSTATUS result;
    size_t size;  // reported, in bytes
    std::wstring text;
  } cases[] = {
      {"just fits", std::string(fits, 'g'), ERROR_SUCCESS, 520, std::wstring(fits, L'g')},
      {"one too many", std::string(fits + 1, 'g'), ERROR_MORE_DATA, 520 + sizeof(WCHAR), L""},
      // A WCHAR holds any character, so one outside the BMP counts once.
      {"outside the BMP", std::string(fits - 1, 'g') + "\xf0\x9f\x94\x91", ERROR_SUCCESS, 520,
       std::wstring(fits - 1, L'g') + L"\U0001F511"},
      {"empty", "", ERROR_SUCCESS, sizeof(WCHAR), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedMachineId id(MachineIdSource::Value(c.value));
    const Query q = QueryMachineGuid();
    EXPECT_EQ(q.result, c.result);
    EXPECT_EQ(q.size, c.size);
    EXPECT_EQ(q.text, c.text);
  }
}

// The usual Windows caller: ask the size without a buffer, allocate that many bytes,
// read into them; a buffer one byte short (or of no bytes) is told the size again.
TEST(Registry, AskTheSizeThenReadIntoThatManyBytes) {
  const std::pair<std::string, std::wstring> values[] = {
      {"4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7", L"4d1f8a3e-6b2c-4e9a-b7d5-0b0009e223e7"},
      {"", L""},
      {"caf\xc3\xa9-\xf0\x9f\x94\x91", L"caf\u00e9-\U0001F511"},
      {std::string(1000, 'x'), std::wstring(1000, L'x')},
  };
  for (const auto& [value, expected] : values) {
    SCOPED_TRACE(value);
    ScopedMachineId id(MachineIdSource::Value(value));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = REG_NONE;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (expected.size() + 1) * sizeof(WCHAR));

    // Exactly `size` bytes on the heap, so that AddressSanitizer sees any byte beyond them.
    std::unique_ptr<BYTE[]> data(new BYTE[size]);
    DWORD read = size;
    ASSERT_EQ(RegQueryValueExW(key, L"MachineGuid", nullptr, &type, data.get(), &read), ERROR_SUCCESS);
    EXPECT_EQ(read, size);
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data.get());
    EXPECT_EQ(std::wstring(text, size / sizeof(WCHAR) - 1), expected);
    EXPECT_EQ(text[size / sizeof(WCHAR) - 1], L'\0');

    for (DWORD shortSize : {size - 1, DWORD{0}}) {
      std::unique_ptr<BYTE[]> tooSmall(new BYTE[size]);
      std::fill(tooSmall.get(), tooSmall.get() + size, BYTE{0xA5});
      DWORD given = shortSize;
      EXPECT_EQ(RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, tooSmall.get(), &given), ERROR_MORE_DATA);
      EXPECT_EQ(given, size);
      EXPECT_TRUE(std::all_of(tooSmall.get(), tooSmall.get() + size, [](BYTE b) { return b == 0xA5; }))
          << "wrote into a buffer too small";
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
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

}  // namespace
