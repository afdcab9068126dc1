// Icons from the module's icon groups, the arrow cursor, and the screen's size.
// The layer's own headers come before Xlib's, whose macros (Status, None, ...) would
// clash with the Windows and GDI+ names.
#include "platform/src/user32/user32_internal.h"

#include "platform/src/gdi32/gdi_objects.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>


namespace platform::detail {
namespace {

std::mutex iconsLock;
std::map<uintptr_t, IconObject*>& SharedIcons() {
  static auto* icons = new std::map<uintptr_t, IconObject*>();
  return *icons;
}
std::unordered_set<IconObject*>& LiveIcons() {
  static auto* icons = new std::unordered_set<IconObject*>();
  return *icons;
}

uint32_t Read32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool DecodePngIcon(const unsigned char* data, size_t size, IconImage& image) {
  cairo_surface_t* surface = platform::detail::PngSurfaceFromMemory(data, size);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
            cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  if (ok) {
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    for (int y = 0; y < image.height; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < image.width; ++x) {
        uint32_t p = row[x], a = p >> 24;
        if (a == 0) {
          image.argb.push_back(0);
          continue;
        }
        auto un = [&](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        image.argb.push_back((a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF));
      }
    }
  }
  cairo_surface_destroy(surface);
  return ok;
}

// A 32-bit DIB as icons store it: the header, then bottom-up BGRA rows (the AND mask
// that follows is not needed with an alpha channel).
bool DecodeDibIcon(const unsigned char* data, size_t size, IconImage& image) {
  if (size < 40 || Read32(data) < 40) return false;
  int32_t width = static_cast<int32_t>(Read32(data + 4));
  int32_t height = static_cast<int32_t>(Read32(data + 8)) / 2;
  uint16_t bits = Read16(data + 14);
  size_t header = Read32(data);
  if (bits != 32 || width <= 0 || height <= 0 || width > 1024 || height > 1024) return false;
  size_t need = header + static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (need > size || header > size) return false;
  image.width = width;
  image.height = height;
  image.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* row = data + header + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * 4;
      image.argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
  }
  return true;
}

// An icon file: the directory, then each image as PNG or DIB, every offset checked.
IconObject* ParseIconGroup(const unsigned char* data, size_t size) {
  if (size < 6 || Read16(data) != 0 || Read16(data + 2) != 1) return nullptr;
  size_t count = Read16(data + 4);
  if (6 + count * 16 > size) return nullptr;
  auto* icon = new IconObject();
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = data + 6 + i * 16;
    size_t length = Read32(entry + 8), offset = Read32(entry + 12);
    if (offset > size || length > size - offset) continue;
    IconImage image;
    const unsigned char* bytes = data + offset;
    bool png = length >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (png ? DecodePngIcon(bytes, length, image) : DecodeDibIcon(bytes, length, image))
      icon->images.push_back(std::move(image));
  }
  if (icon->images.empty()) {
    delete icon;
    return nullptr;
  }
  return icon;
}

// The stock cursor: a token, turned into an X cursor for each window.
char arrowCursor;

}  // namespace

IconObject* IconFromHandle(HICON handle) {
  std::lock_guard<std::mutex> hold(iconsLock);
  auto* icon = reinterpret_cast<IconObject*>(handle);
  return LiveIcons().count(icon) ? icon : nullptr;
}

}  // namespace platform::detail

using namespace platform::detail;

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!name) return nullptr;
  if (!instance) return nullptr;  // the system's stock icons have no pictures here
  uintptr_t key = IS_INTRESOURCE(name) ? LOWORD(name) : 0;
  if (key) {
    std::lock_guard<std::mutex> hold(iconsLock);
    auto it = SharedIcons().find(key);
    if (it != SharedIcons().end()) return reinterpret_cast<HICON>(it->second);
  }
  HRSRC resource = FindResourceW(nullptr, name, RT_GROUP_ICON);
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
  if (!bytes) return nullptr;
  IconObject* icon = ParseIconGroup(bytes, SizeofResource(nullptr, resource));
  if (!icon) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(iconsLock);
  LiveIcons().insert(icon);
  if (key) {
    auto [it, added] = SharedIcons().emplace(key, icon);
    if (!added) {  // another thread loaded it meanwhile
      LiveIcons().erase(icon);
      delete icon;
      return reinterpret_cast<HICON>(it->second);
    }
  }
  return reinterpret_cast<HICON>(icon);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance || name != IDC_ARROW) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(&arrowCursor);
}

BOOL DestroyIcon(HICON) { return TRUE; }  // icons from LoadIconW are shared and never freed

int GetSystemMetrics(int index) {
  Display* display = ThreadDisplay();
  switch (index) {
    case SM_CXSCREEN: return display ? DisplayWidth(display, DefaultScreen(display)) : 1920;
    case SM_CYSCREEN: return display ? DisplayHeight(display, DefaultScreen(display)) : 1080;
    default: return 0;
  }
}
