// Test helpers: the debug output as a list of strings, the log lines as the installer
// writes them, and a machine identity installed for the duration of a scope.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/debug_output.h"
#include "platform/testing/machine_id.h"

namespace manifest_test {

// Collects every OutputDebugStringW string while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    platform::testing::SetDebugOutputListener([this](const std::wstring& s) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(s);
    });
  }
  ~CapturedLog() { platform::testing::SetDebugOutputListener({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::wstring> lines_;
};

inline std::wstring ErrorLine(const std::wstring& text) { return L"Kivrel Peskor Installer [ERROR] " + text + L"\n"; }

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
