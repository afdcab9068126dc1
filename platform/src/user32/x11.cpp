// Windows on the X display: one connection per thread, borderless popups, the window
// manager's close, keys, the shape of a region, the window icon and the picture.
// The layer's own headers come before Xlib's, whose macros (Status, None, ...) would
// clash with the Windows and GDI+ names.
#include "platform/src/kernel32/layer_util.h"
#include "platform/src/user32/user32_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>


namespace platform::detail {
namespace {

// Xlib's default handler ends the process on any protocol error; a window that went
// away under us (a focus or a shape on a closed window) must not do that.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A lost connection: Xlib calls this handler first and then the connection's exit
// handler, which only marks the connection; the process goes on.
int QuietIOError(Display*) { return 0; }
void MarkLost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

struct ThreadConnection {
  bool tried = false;
  Display* display = nullptr;
  std::atomic<bool> lost{false};
  ~ThreadConnection() {
    if (display) XCloseDisplay(display);
  }
};
thread_local ThreadConnection connection;

Atom AtomOf(Display* display, const char* name) { return XInternAtom(display, name, False); }

bool WaitForMap(Display* display, ::Window window) {
  for (int i = 0; i < 200 && !connection.lost.load(); ++i) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, MapNotify, &event)) return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, 10);
  }
  return false;
}

}  // namespace

Display* OpenDisplay(std::atomic<bool>& lost) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(QuietIOError);
  });
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (display) XSetIOErrorExitHandler(display, MarkLost, &lost);
  return display;
}

Display* ThreadDisplay() {
  if (!connection.tried) {
    connection.tried = true;
    connection.display = OpenDisplay(connection.lost);
    if (connection.display) XkbSetDetectableAutoRepeat(connection.display, True, nullptr);
  }
  return connection.display;
}

Display* OpenedThreadDisplay() { return connection.display; }

bool ThreadDisplayLost() { return connection.display && connection.lost.load(); }

void DropThreadDisplay() {
  if (!connection.display) return;
  XCloseDisplay(connection.display);
  connection.display = nullptr;
}

int DisplayFd(Display* display) { return ConnectionNumber(display); }

bool X11CreateWindow(WindowObject& window, const IconObject* icon) {
  Display* display = ThreadDisplay();
  if (!display) return false;
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.backing_store = Always;
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask | ButtonPressMask |
                          ButtonReleaseMask | FocusChangeMask;
  ::Window xwindow = XCreateWindow(display, RootWindow(display, screen), window.x, window.y,
                                   static_cast<unsigned>(std::max(window.width, 1)),
                                   static_cast<unsigned>(std::max(window.height, 1)), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWBackingStore | CWEventMask, &attributes);
  if (!xwindow) return false;
  window.display = display;
  window.xwindow = xwindow;

  std::string title = ToUtf8(window.title);
  XStoreName(display, xwindow, title.c_str());
  XChangeProperty(display, xwindow, AtomOf(display, "_NET_WM_NAME"), AtomOf(display, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  std::string className = ToUtf8(window.className);
  XClassHint classHint{className.data(), className.data()};
  XSetClassHint(display, xwindow, &classHint);

  // Place it where asked and keep its size: a window manager honours user positions.
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
  hints->x = window.x;
  hints->y = window.y;
  hints->width = hints->min_width = hints->max_width = std::max(window.width, 1);
  hints->height = hints->min_height = hints->max_height = std::max(window.height, 1);
  XSetWMNormalHints(display, xwindow, hints);
  XFree(hints);
  XWMHints* wmHints = XAllocWMHints();
  wmHints->flags = InputHint | StateHint;
  wmHints->input = True;
  wmHints->initial_state = NormalState;
  XSetWMHints(display, xwindow, wmHints);
  XFree(wmHints);

  if (window.style & WS_POPUP) {
    // _MOTIF_WM_HINTS: flags (decorations given), functions, decorations (none), input mode, status.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom atom = AtomOf(display, "_MOTIF_WM_HINTS");
    XChangeProperty(display, xwindow, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  }
  Atom deleteWindow = AtomOf(display, "WM_DELETE_WINDOW");
  XSetWMProtocols(display, xwindow, &deleteWindow, 1);

  if (icon && !icon->images.empty()) {
    std::vector<unsigned long> data;  // format 32 properties are longs on the client side
    for (const IconImage& image : icon->images) {
      data.push_back(static_cast<unsigned long>(image.width));
      data.push_back(static_cast<unsigned long>(image.height));
      for (uint32_t pixel : image.argb) data.push_back(pixel);
    }
    XChangeProperty(display, xwindow, AtomOf(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
  }
  if (window.cursor) XDefineCursor(display, xwindow, XCreateFontCursor(display, XC_left_ptr));
  XFlush(display);
  return true;
}

void X11DestroyWindow(WindowObject& window) {
  if (!window.display || !window.xwindow) return;
  XDestroyWindow(window.display, window.xwindow);
  XFlush(window.display);
  window.xwindow = 0;
}

void X11ShowWindow(WindowObject& window, bool show) {
  Display* display = window.display;
  if (!display || !window.xwindow) return;
  if (!show) {
    XUnmapWindow(display, window.xwindow);
    XFlush(display);
    return;
  }
  XMapRaised(display, window.xwindow);
  XFlush(display);
  // A bare X server has no window manager to give the new window the focus.
  if (WaitForMap(display, window.xwindow)) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window.xwindow, &attributes) && attributes.map_state == IsViewable)
      XSetInputFocus(display, window.xwindow, RevertToParent, CurrentTime);
  }
  XFlush(display);
}

void X11SetShape(WindowObject& window, const std::vector<RECT>& rects) {
  if (!window.display || !window.xwindow) return;
  int event, error;
  if (!XShapeQueryExtension(window.display, &event, &error)) return;
  std::vector<XRectangle> shape;
  for (const RECT& r : rects)
    shape.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                               static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
  XShapeCombineRectangles(window.display, window.xwindow, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()),
                          ShapeSet, YXBanded);
  XFlush(window.display);
}

void X11Present(WindowObject& window) {
  Display* display = window.display;
  if (!display || !window.xwindow || !window.backing) return;
  int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  if (depth != 24 && depth != 32) return;  // the picture is 32-bit; other screens keep the background
  cairo_surface_flush(window.backing);
  int width = cairo_image_surface_get_width(window.backing);
  int height = cairo_image_surface_get_height(window.backing);
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(window.backing)),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                               cairo_image_surface_get_stride(window.backing));
  if (!image) return;
  XPutImage(display, window.xwindow, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // the surface owns the pixels
  XDestroyImage(image);
  XFlush(display);
}

UINT VirtualKeyOf(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<UINT>('0' + (keysym - XK_0));
  if (keysym >= XK_F1 && keysym <= XK_F12) return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
  switch (keysym) {
    case XK_Escape: return VK_ESCAPE;
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_space: return VK_SPACE;
    case XK_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    default: return 0;
  }
}

void X11PumpEvents(Display* display, ThreadQueue& queue) {
  Atom protocols = AtomOf(display, "WM_PROTOCOLS");
  Atom deleteWindow = AtomOf(display, "WM_DELETE_WINDOW");
  while (!connection.lost.load() && XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    auto window = FindX11Window(display, event.xany.window);
    if (!window || window->destroying) continue;
    MSG msg{};
    msg.hwnd = window->handle;
    switch (event.type) {
      case Expose:
        InvalidateRect(window->handle, nullptr, FALSE);
        break;
      case KeyPress:
      case KeyRelease: {
        UINT vk = VirtualKeyOf(XLookupKeysym(&event.xkey, 0));
        if (!vk) break;
        bool up = event.type == KeyRelease;
        msg.message = up ? WM_KEYUP : WM_KEYDOWN;
        msg.wParam = vk;
        LPARAM scan = static_cast<LPARAM>((event.xkey.keycode > 8 ? event.xkey.keycode - 8 : 0) & 0xFF);
        msg.lParam = 1 | (scan << 16) | (up ? (LPARAM(1) << 30) | (LPARAM(1) << 31) : 0);
        msg.time = static_cast<DWORD>(event.xkey.time);
        PostInput(queue, msg);
        break;
      }
      case ClientMessage:
        if (event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
          msg.message = WM_CLOSE;
          PostInput(queue, msg);
        }
        break;
      case DestroyNotify:
        // Another client destroyed the X window: the window goes on off-screen, asked to close.
        if (event.xdestroywindow.window == window->xwindow) {
          {
            std::lock_guard<std::mutex> hold(RegistryLock());
            window->xwindow = 0;
          }
          RequestClose(*window);
        }
        break;
      default: break;
    }
  }
}

}  // namespace platform::detail
