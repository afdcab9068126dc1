// Memory device contexts, bitmaps, block copies and regions over cairo image surfaces.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/src/gdi32/gdi_objects.h"
#include "platform/testing/pixels.h"

namespace {

enum class Kind { Bitmap, Region, Dc };

struct GdiObject {
  Kind kind;
};
struct BitmapObject : GdiObject {
  cairo_surface_t* surface = nullptr;
  HDC selectedInto = nullptr;
};
struct RegionObject : GdiObject {
  std::vector<RECT> rects;
};
struct DcObject : GdiObject {
  HBITMAP bitmap = nullptr;              // memory DC: its selected bitmap
  HBITMAP stock = nullptr;               // the 1 by 1 bitmap a memory DC starts with
  cairo_surface_t* foreign = nullptr;    // DC over a surface owned elsewhere
};

std::mutex objectsLock;
std::unordered_map<void*, GdiObject*>& Objects() {
  static auto* objects = new std::unordered_map<void*, GdiObject*>();
  return *objects;
}

template <class T>
T* Find(void* handle, Kind kind) {
  auto& objects = Objects();
  auto it = objects.find(handle);
  if (it == objects.end() || it->second->kind != kind) return nullptr;
  return static_cast<T*>(it->second);
}

void Add(GdiObject* object) { Objects()[object] = object; }

BitmapObject* NewBitmap(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto* bitmap = new (std::nothrow) BitmapObject();
  if (!bitmap) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  bitmap->kind = Kind::Bitmap;
  bitmap->surface = surface;  // cairo clears new image surfaces: black, as a new bitmap
  return bitmap;
}

void FreeBitmap(BitmapObject* bitmap) {
  cairo_surface_destroy(bitmap->surface);
  delete bitmap;
}

HRGN NewRegion(std::vector<RECT> rects) {
  auto* region = new (std::nothrow) RegionObject();
  if (!region) return nullptr;
  region->kind = Kind::Region;
  region->rects = std::move(rects);
  std::lock_guard<std::mutex> hold(objectsLock);
  Add(region);
  return reinterpret_cast<HRGN>(region);
}

}  // namespace

namespace platform::detail {
bool ReadSurfacePixels(cairo_surface_t* surface, platform::testing::Pixels& out) {
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  out.width = width;
  out.height = height;
  out.argb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  if (!data) return false;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x)
      out.argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          opaque ? (row[x] | 0xFF000000u) : row[x];
  }
  return true;
}

std::vector<RECT> RegionRectangles(HRGN handle) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* region = Find<RegionObject>(handle, Kind::Region);
  return region ? region->rects : std::vector<RECT>();
}

cairo_surface_t* SurfaceOfDC(HDC handle) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* dc = Find<DcObject>(handle, Kind::Dc);
  if (!dc) return nullptr;
  if (dc->foreign) return dc->foreign;
  auto* bitmap = Find<BitmapObject>(dc->bitmap, Kind::Bitmap);
  return bitmap ? bitmap->surface : nullptr;
}

cairo_surface_t* SurfaceOfBitmap(HBITMAP handle) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* bitmap = Find<BitmapObject>(handle, Kind::Bitmap);
  return bitmap ? bitmap->surface : nullptr;
}

HDC CreateSurfaceDC(cairo_surface_t* surface) {
  auto* dc = new (std::nothrow) DcObject();
  if (!dc) return nullptr;
  dc->kind = Kind::Dc;
  dc->foreign = cairo_surface_reference(surface);
  std::lock_guard<std::mutex> hold(objectsLock);
  Add(dc);
  return reinterpret_cast<HDC>(dc);
}

void DeleteSurfaceDC(HDC handle) {
  DcObject* dc;
  {
    std::lock_guard<std::mutex> hold(objectsLock);
    dc = Find<DcObject>(handle, Kind::Dc);
    if (!dc || !dc->foreign) return;
    Objects().erase(dc);
  }
  cairo_surface_destroy(dc->foreign);
  delete dc;
}

}  // namespace platform::detail

namespace platform::testing {
bool ReadBitmapPixels(HBITMAP bitmap, Pixels& out) {
  cairo_surface_t* surface = platform::detail::SurfaceOfBitmap(bitmap);
  return surface && platform::detail::ReadSurfacePixels(surface, out);
}
}  // namespace platform::testing

HDC CreateCompatibleDC(HDC) {
  BitmapObject* stock = NewBitmap(1, 1);
  if (!stock) return nullptr;
  auto* dc = new (std::nothrow) DcObject();
  if (!dc) {
    FreeBitmap(stock);
    return nullptr;
  }
  dc->kind = Kind::Dc;
  std::lock_guard<std::mutex> hold(objectsLock);
  Add(stock);
  stock->selectedInto = reinterpret_cast<HDC>(dc);
  dc->stock = dc->bitmap = reinterpret_cast<HBITMAP>(stock);
  Add(dc);
  return reinterpret_cast<HDC>(dc);
}

BOOL DeleteDC(HDC handle) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* dc = Find<DcObject>(handle, Kind::Dc);
  if (!dc || dc->foreign) return FALSE;
  // The selected bitmap is released from the DC (it stays the caller's); the stock
  // bitmap goes with the DC.
  if (auto* selected = Find<BitmapObject>(dc->bitmap, Kind::Bitmap)) selected->selectedInto = nullptr;
  if (auto* stock = Find<BitmapObject>(dc->stock, Kind::Bitmap)) {
    Objects().erase(stock);
    FreeBitmap(stock);
  }
  Objects().erase(dc);
  delete dc;
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  {
    std::lock_guard<std::mutex> hold(objectsLock);
    if (!Find<DcObject>(dc, Kind::Dc)) return nullptr;
  }
  BitmapObject* bitmap = NewBitmap(width, height);
  if (!bitmap) return nullptr;
  std::lock_guard<std::mutex> hold(objectsLock);
  Add(bitmap);
  return reinterpret_cast<HBITMAP>(bitmap);
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* dc = Find<DcObject>(handle, Kind::Dc);
  auto* bitmap = Find<BitmapObject>(object, Kind::Bitmap);
  if (!dc || dc->foreign || !bitmap) return nullptr;
  if (bitmap->selectedInto && bitmap->selectedInto != handle) return nullptr;  // one DC at a time
  HBITMAP previous = dc->bitmap;
  if (auto* old = Find<BitmapObject>(previous, Kind::Bitmap)) old->selectedInto = nullptr;
  bitmap->selectedInto = handle;
  dc->bitmap = reinterpret_cast<HBITMAP>(bitmap);
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto& objects = Objects();
  auto it = objects.find(object);
  if (it == objects.end()) return FALSE;
  if (it->second->kind == Kind::Bitmap) {
    auto* bitmap = static_cast<BitmapObject*>(it->second);
    if (bitmap->selectedInto) return FALSE;
    objects.erase(it);
    FreeBitmap(bitmap);
    return TRUE;
  }
  if (it->second->kind == Kind::Region) {
    auto* region = static_cast<RegionObject*>(it->second);
    objects.erase(it);
    delete region;
    return TRUE;
  }
  return FALSE;  // DCs go with DeleteDC
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  cairo_surface_t* to = platform::detail::SurfaceOfDC(dest);
  cairo_surface_t* from = platform::detail::SurfaceOfDC(source);
  if (!to || !from) return FALSE;
  cairo_surface_flush(from);
  cairo_t* cr = cairo_create(to);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, from, x - sourceX, y - sourceY);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(to);
  return ok ? TRUE : FALSE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  std::vector<RECT> rects;
  if (left < right && top < bottom) rects.push_back(RECT{left, top, right, bottom});
  return NewRegion(std::move(rects));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // As on Windows, the shape is one column and one row smaller than the rectangle region
  // of the same corners: the column right-1 and the row bottom-1 stay outside.
  right = std::max(left, right - 1);
  bottom = std::max(top, bottom - 1);
  int width = right - left, height = bottom - top;
  double a = std::min(std::abs(ellipseWidth), width) / 2.0;   // ellipse radii
  double b = std::min(std::abs(ellipseHeight), height) / 2.0;
  std::vector<RECT> rects;
  for (int row = 0; row < height; ++row) {
    // Inset of this row at both ends: where the corner ellipse crosses the row's centre.
    int inset = 0;
    double cy = row + 0.5;
    double dy = 0;
    if (b > 0 && cy < b) dy = (b - cy) / b;
    else if (b > 0 && cy > height - b) dy = (cy - (height - b)) / b;
    if (dy > 0) {
      double half = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
      // Pixel x belongs when its centre x + 0.5 lies at or beyond a - half.
      inset = static_cast<int>(std::ceil(a - half - 0.5));
      inset = std::max(inset, 0);
    }
    RECT r{left + inset, top + row, right - inset, top + row + 1};
    if (r.left >= r.right) continue;
    if (!rects.empty() && rects.back().left == r.left && rects.back().right == r.right && rects.back().bottom == r.top)
      rects.back().bottom = r.bottom;
    else
      rects.push_back(r);
  }
  return NewRegion(std::move(rects));
}

BOOL PtInRegion(HRGN region, int x, int y) {
  for (const RECT& r : platform::detail::RegionRectangles(region))
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return TRUE;
  return FALSE;
}

int GetRgnBox(HRGN handle, LPRECT box) {
  std::lock_guard<std::mutex> hold(objectsLock);
  auto* region = Find<RegionObject>(handle, Kind::Region);
  if (!region || !box) return RGN_ERROR;
  if (region->rects.empty()) {
    *box = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  RECT b = region->rects.front();
  for (const RECT& r : region->rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  *box = b;
  return region->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
