#include "tests/installer/capture.h"

#include <mutex>

#include "platform/testing/debug_output.h"
#include "platform/testing/message_box.h"

namespace kp_test {

namespace {
std::mutex captureLock;
std::vector<std::wstring> lines;
std::vector<Capture::Box> boxes;
std::vector<size_t> linesBeforeBox;
}  // namespace

Capture::Capture() {
  std::lock_guard<std::mutex> hold(captureLock);
  lines.clear();
  boxes.clear();
  linesBeforeBox.clear();
  platform::testing::SetDebugOutputListener([](const std::wstring& text) {
    std::lock_guard<std::mutex> hold(captureLock);
    lines.push_back(text);
  });
  platform::testing::SetMessageBoxHook([](const platform::testing::MessageBoxCall& call) {
    std::lock_guard<std::mutex> hold(captureLock);
    boxes.push_back(Box{call.owner == nullptr, call.text, call.caption, static_cast<unsigned>(call.type)});
    linesBeforeBox.push_back(lines.size());
    return IDOK;
  });
}

Capture::~Capture() {
  platform::testing::SetDebugOutputListener(nullptr);
  platform::testing::SetMessageBoxHook(nullptr);
}

std::vector<std::wstring> Capture::Lines() const {
  std::lock_guard<std::mutex> hold(captureLock);
  return lines;
}
std::vector<Capture::Box> Capture::Boxes() const {
  std::lock_guard<std::mutex> hold(captureLock);
  return boxes;
}
std::vector<size_t> Capture::LinesBeforeEachBox() const {
  std::lock_guard<std::mutex> hold(captureLock);
  return linesBeforeBox;
}

}  // namespace kp_test
