// The pixel seam of the Windows test programs: a bitmap read back with GetDIBits as
// 32-bit top-down rows, and a window's picture copied out of its device context.
#include "platform/testing/pixels.h"

#include <windows.h>

namespace platform::testing {

bool ReadBitmapPixels(HBITMAP bitmap, Pixels& out) {
  BITMAP info{};
  if (!bitmap || GetObjectW(bitmap, sizeof info, &info) != sizeof info) return false;
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = info.bmWidth;
  request.bmiHeader.biHeight = -info.bmHeight;  // top-down, as Pixels holds its rows
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  out.width = info.bmWidth;
  out.height = info.bmHeight;
  out.argb.assign(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(info.bmHeight), 0);
  HDC screen = GetDC(nullptr);
  // The tests read a bitmap that is still selected into their memory DC; GetDIBits
  // reads it all the same, once the drawing has been flushed to it.
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), out.argb.data(), &request,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != info.bmHeight) return false;
  // A 32-bit BI_RGB read leaves the top byte undefined: the pixels are opaque.
  for (uint32_t& pixel : out.argb) pixel |= 0xFF000000u;
  return true;
}

bool ReadWindowPixels(HWND window, Pixels& out) {
  RECT client{};
  if (!GetClientRect(window, &client)) return false;
  const int width = client.right - client.left, height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return false;
  HDC windowDc = GetDC(window);
  if (!windowDc) return false;
  HDC memoryDc = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, width, height);
  HGDIOBJ previous = SelectObject(memoryDc, bitmap);
  const bool copied = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
  SelectObject(memoryDc, previous);
  DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  const bool read = copied && ReadBitmapPixels(bitmap, out);
  DeleteObject(bitmap);
  return read;
}

unsigned long X11WindowOf(HWND) { return 0; }

}  // namespace platform::testing
