// Test seam: the pixels of a memory bitmap and of a window's backing picture.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32.h"

namespace platform::testing {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // row by row, 0xAARRGGBB, opaque for 32-bit bitmaps
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// False for an unknown bitmap.
bool ReadBitmapPixels(HBITMAP bitmap, Pixels& out);
// The last picture painted into the window (what its X window shows when it has one).
bool ReadWindowPixels(HWND window, Pixels& out);
// The X window that shows `window`, 0 for an off-screen window.
unsigned long X11WindowOf(HWND window);

}  // namespace platform::testing
