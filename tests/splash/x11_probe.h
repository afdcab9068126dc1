// What the X11 tests look at on the server, through a connection of their own. Kept
// apart from the splash headers: Xlib's Window type and macros clash with theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace x11_probe {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
struct Rectangle {
  int x, y, width, height;
};

class Probe {
 public:
  explicit Probe(const std::string& display);
  ~Probe();
  bool Connected() const { return display_ != nullptr; }
  unsigned long Root() const;
  bool GetGeometry(unsigned long window, Geometry& out) const;  // relative to the root
  unsigned long Focus() const;
  std::vector<Rectangle> Shape(unsigned long window) const;
  // 0xFFRRGGBB; 0 when it cannot be read.
  uint32_t Pixel(unsigned long window, int x, int y) const;
  bool Capture(unsigned long window, int width, int height, std::vector<uint32_t>& argb) const;
  bool SavePng(unsigned long window, int width, int height, const std::string& file) const;
  // A mapped top-level window with this name, 0 when there is none.
  unsigned long FindByName(const std::string& name) const;
  // What a window manager sends when the user closes the window.
  void SendDeleteWindow(unsigned long window) const;

 private:
  void* display_ = nullptr;
};

}  // namespace x11_probe
