// ReadMachineGuid: the registry's "MachineGuid" as UTF-8 text, or the error it raises.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "manifest/rollout.h"
#include "platform/testing/machine_id.h"
#include "platform/win32.h"
#include "tests/manifest/captured_log.h"

namespace {

using manifest_test::ScopedMachineId;
using platform::testing::MachineIdSource;

// Characters, terminator included, that the installer's buffer of 520 bytes holds.
constexpr size_t kInstallerBufferChars = 520 / sizeof(WCHAR);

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
    ScopedMachineId id(MachineIdSource::Value(std::string(kInstallerBufferChars - 1, 'z')));
    EXPECT_EQ(ReadMachineGuid(), std::string(kInstallerBufferChars - 1, 'z'));
  }
  struct Case {
    MachineIdSource source;
    const char* message;
  } cases[] = {
      {MachineIdSource::NoKey(), "Failed to open registry key for MachineGuid."},
      {MachineIdSource::Absent(), "Failed to query MachineGuid."},
      {MachineIdSource::Value(std::string(kInstallerBufferChars, 'z')), "Failed to query MachineGuid."},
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
