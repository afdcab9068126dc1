// Capture of log lines and error boxes in the installer tests.
#pragma once

#include <string>
#include <vector>

namespace kp_test {

// Captures every log line and error box while it lives.
class Capture {
 public:
  struct Box {
    bool ownerless;
    std::wstring text;
    std::wstring caption;
    unsigned type;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::wstring> Lines() const;
  std::vector<Box> Boxes() const;
  // Each box is noted with the number of log lines written before it, so tests see
  // that the line came first.
  std::vector<size_t> LinesBeforeEachBox() const;
};

}  // namespace kp_test
