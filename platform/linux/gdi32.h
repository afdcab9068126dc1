// GDI services of the Linux layer: memory device contexts and bitmaps (cairo image
// surfaces), block copies and regions.
#pragma once

#include "platform/linux/wintypes.h"

#define SRCCOPY 0x00CC0020u

#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

// A memory DC. With a null `dc` it is compatible with the screen; it starts with a
// 1 by 1 bitmap selected, as on Windows.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A 32-bit bitmap (the screen's format), initially black. Null for a null DC or a size
// that is not positive.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Bitmaps only: returns the object it replaces, or null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Bitmaps and regions; false for an unknown handle or a bitmap that is selected.
BOOL DeleteObject(HGDIOBJ object);
// SRCCOPY only.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// The rectangle left..right-2 by top..bottom-2 (one column and one row less than
// CreateRectRgn, as on Windows) with each corner cut by a quarter of the ellipse
// `ellipseWidth` by `ellipseHeight`: a pixel of a corner belongs to the region when its
// centre lies inside that ellipse.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
BOOL PtInRegion(HRGN region, int x, int y);
int GetRgnBox(HRGN region, LPRECT box);
