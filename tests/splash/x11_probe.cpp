/*
 * Inspects windows on an X display through a client connection of its own: position, focus, shape
 * and pixels. It can also ask a window to close. The constructor opens the connection that the
 * other methods share, and the destructor closes it. Windows are passed around as X ids, which a
 * title search among the root's children can supply. Pixel reads come back as opaque ARGB, and the
 * PNG writer builds on the whole-area read.
 */
#include "tests/splash/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

namespace x11_probe {
namespace {
Display* D(void* display) { return static_cast<Display*>(display); }
}  // namespace

Probe::Probe(const std::string& display) {
  // Has to come before the other Xlib calls for Xlib's locking to work across threads.
  XInitThreads();
  // Gives null when the display can't be opened. The destructor allows for that, but the queries
  // need an open connection.
  display_ = XOpenDisplay(display.c_str());
}

Probe::~Probe() {
  if (display_) XCloseDisplay(D(display_));
}

unsigned long Probe::Root() const { return DefaultRootWindow(D(display_)); }

bool Probe::GetGeometry(unsigned long window, Geometry& out) const {
  XWindowAttributes a;
  if (!XGetWindowAttributes(D(display_), window, &a)) return false;
  ::Window child;
  // The attributes give a position relative to the parent, so the window's own origin is
  // translated to root coordinates instead.
  XTranslateCoordinates(D(display_), window, Root(), 0, 0, &out.x, &out.y, &child);
  out.width = a.width;
  out.height = a.height;
  // IsViewable requires the ancestors to be mapped too, not just this window.
  out.viewable = a.map_state == IsViewable;
  return true;
}

// The result may be None (0) or PointerRoot (1) instead of a real window id.
unsigned long Probe::Focus() const {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(D(display_), &focus, &revert);
  return focus;
}

std::vector<Rectangle> Probe::Shape(unsigned long window) const {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(D(display_), window, ShapeBounding, &count, &ordering);
  std::vector<Rectangle> result;
  for (int i = 0; i < count; ++i) result.push_back(Rectangle{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return result;
}

uint32_t Probe::Pixel(unsigned long window, int x, int y) const {
  XImage* image = XGetImage(D(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  // The forced top byte keeps a real pixel distinct from the failure value 0: black reads as
  // 0xFF000000.
  uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) | 0xFF000000u;
  XDestroyImage(image);
  return value;
}

// Fills argb row by row, so with width 10 the pixel (3, 2) lands at index 23. On failure argb is
// left as it was.
bool Probe::Capture(unsigned long window, int width, int height, std::vector<uint32_t>& argb) const {
  XImage* image = XGetImage(D(display_), window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u;
  XDestroyImage(image);
  return true;
}

bool Probe::SavePng(unsigned long window, int width, int height, const std::string& file) const {
  std::vector<uint32_t> argb;
  if (!Capture(window, width, height, argb)) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  // Cairo reports the stride in bytes and may pad rows, so it is turned into a count of 32-bit
  // pixels for indexing.
  int stride = cairo_image_surface_get_stride(surface) / 4;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) data[y * stride + x] = argb[static_cast<size_t>(y * width + x)];
  // Cairo must be told that its pixel memory was written directly before it uses the surface
  // again.
  cairo_surface_mark_dirty(surface);
  bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Looks at direct children of the root only and returns the first viewable one whose title matches
// exactly, or 0 when there is none.
unsigned long Probe::FindByName(const std::string& name) const {
  ::Window root = Root(), parent, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(D(display_), root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      XWindowAttributes a;
      if (XFetchName(D(display_), children[i], &title) && title && name == title &&
          XGetWindowAttributes(D(display_), children[i], &a) && a.map_state == IsViewable)
        found = children[i];
      if (title) XFree(title);
    }
    if (children) XFree(children);
  }
  return found;
}

// Sends the WM_DELETE_WINDOW request a window manager would send; the window's owner decides what
// to do with it.
void Probe::SendDeleteWindow(unsigned long window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(D(display_), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(D(display_), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(D(display_), window, False, NoEventMask, &event);
  // XSendEvent only buffers the request, so it is flushed here. Nothing waits for the window to
  // react.
  XFlush(D(display_));
}

}  // namespace x11_probe
