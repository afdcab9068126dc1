// Test helpers: the debug output as a list of strings, the log lines as the installer
// writes them, and a machine identity installed for the duration of a scope.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/machine_id.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_lines.h"

namespace manifest_test {

using kp_test::CapturedLog;

using kp_test::ErrorLine;

// Installs a machine identity source until the scope ends.
class ScopedMachineId {
 public:
  explicit ScopedMachineId(platform::testing::MachineIdSource source)
      : previous_(platform::testing::SetMachineIdSource(std::move(source))) {}
  ~ScopedMachineId() { platform::testing::SetMachineIdSource(previous_); }
  ScopedMachineId(const ScopedMachineId&) = delete;
  ScopedMachineId& operator=(const ScopedMachineId&) = delete;

 private:
  platform::testing::MachineIdSource previous_;
};

}  // namespace manifest_test
