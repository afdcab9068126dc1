// Test helper: every OutputDebugStringW string, collected while the object lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/debug_output.h"

namespace kp_test {

class CapturedLog {
 public:
  CapturedLog() {
    platform::testing::SetDebugOutputListener([this](const std::wstring& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
  }
  ~CapturedLog() { platform::testing::SetDebugOutputListener({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The strings in the order they arrived; each log line is one of them.
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::wstring> lines_;
};

}  // namespace kp_test
