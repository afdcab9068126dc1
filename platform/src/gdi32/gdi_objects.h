// GDI objects of the layer, shared with the window code of user32 (window DCs, the
// region of a window) and with GDI+ (the surface a DC draws into).
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/testing/pixels.h"
#include "platform/win32.h"

namespace platform::detail {

// Every region is a list of non-overlapping pixel rectangles (right and bottom
// exclusive), sorted by rows.
std::vector<RECT> RegionRectangles(HRGN region);

// The cairo surface a DC draws into: the selected bitmap of a memory DC, or the
// surface a window DC was made over. Null for an unknown DC.
cairo_surface_t* SurfaceOfDC(HDC dc);
// The surface of a bitmap, null for an unknown handle.
cairo_surface_t* SurfaceOfBitmap(HBITMAP bitmap);

// A DC over a surface owned by someone else (a window's backing surface), and its end.
HDC CreateSurfaceDC(cairo_surface_t* surface);
void DeleteSurfaceDC(HDC dc);

// Sets fontconfig up once, before any thread asks cairo for a font (two threads that
// set it up at the same time each build a configuration and one is lost).
void InitFontconfig();

// Decodes PNG bytes held in memory; check the result with cairo_surface_status.
cairo_surface_t* PngSurfaceFromMemory(const unsigned char* data, size_t size);

// Copies an image surface's pixels out as 0xAARRGGBB (opaque for RGB24 surfaces).
bool ReadSurfacePixels(cairo_surface_t* surface, platform::testing::Pixels& out);

}  // namespace platform::detail
