// The splash tests' helpers for the Windows test program: the shared ones of
// tests/splash, with one change. They draw into CreateCompatibleBitmap(a fresh memory
// DC), which on Windows makes a bitmap like the one that DC holds, a 1 by 1 monochrome
// bitmap, so every colour would read back as black or white. Here such a bitmap is made
// compatible with the screen instead, the colour bitmap the helpers mean.
#pragma once

#include "platform/win32.h"

namespace splash_test {
inline HBITMAP ScreenCompatibleBitmap(HDC dc, int width, int height) {
  if (GetObjectType(dc) != OBJ_MEMDC) return ::CreateCompatibleBitmap(dc, width, height);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  return bitmap;
}
}  // namespace splash_test

#define CreateCompatibleBitmap splash_test::ScreenCompatibleBitmap
#include "../../../../../tests/splash/splash_test_support.h"
#undef CreateCompatibleBitmap
