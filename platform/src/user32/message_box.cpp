// MessageBoxW. The caption and text always go to stderr. Without a display the call
// returns IDOK at once; on a display it shows a modal box on a connection of its own,
// so it blocks only the calling thread, whichever thread that is.
// The layer's own headers come before Xlib's, whose macros (Status, None, ...) would
// clash with the Windows and GDI+ names.
#include "platform/src/kernel32/layer_util.h"
#include "platform/src/gdi32/gdi_objects.h"
#include "platform/src/user32/user32_internal.h"
#include "platform/testing/message_box.h"
#include "platform/win32.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>


namespace {
std::mutex hookLock;
platform::testing::MessageBoxHook hook;

constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kTextLeft = kMargin + kIconSize + 14;
constexpr int kMaxTextWidth = 420;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
constexpr double kFontSize = 13;

struct BoxLayout {
  std::vector<std::string> lines;
  double lineHeight = 0;
  double ascent = 0;
  int width = 0;
  int height = 0;
  int buttonX = 0;
  int buttonY = 0;
};

void SelectBoxFont(cairo_t* cr) {
  platform::detail::InitFontconfig();
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Breaks the text at line feeds and, where a line is too wide, at blanks.
BoxLayout LayOut(const std::string& text) {
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  SelectBoxFont(cr);
  BoxLayout layout;
  size_t start = 0;
  double widest = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    size_t pos = 0;
    while (pos <= paragraph.size()) {
      size_t blank = paragraph.find(' ', pos);
      std::string word = paragraph.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
      std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && TextWidth(cr, candidate) > kMaxTextWidth) {
        layout.lines.push_back(line);
        widest = std::max(widest, TextWidth(cr, line));
        line = word;
      } else {
        line = candidate;
      }
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    layout.lines.push_back(line);
    widest = std::max(widest, TextWidth(cr, line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  layout.lineHeight = std::ceil(font.height);
  layout.ascent = font.ascent;
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);

  int textHeight = static_cast<int>(layout.lineHeight * static_cast<double>(layout.lines.size()));
  layout.width = std::max(kTextLeft + static_cast<int>(std::ceil(widest)) + kMargin + 8, 280);
  int body = std::max(textHeight, kIconSize);
  layout.buttonX = layout.width - kMargin - kButtonWidth;
  layout.buttonY = kMargin + body + 18;
  layout.height = layout.buttonY + kButtonHeight + 12;
  return layout;
}

void DrawBox(cairo_surface_t* surface, const BoxLayout& layout, bool pressed, bool errorIcon) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The band under the text, with the OK button on it.
  cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
  cairo_rectangle(cr, 0, layout.buttonY - 12, layout.width, layout.height - (layout.buttonY - 12));
  cairo_fill(cr);

  // The error icon: a red disc with a white cross.
  if (errorIcon) {
    double cx = kMargin + kIconSize / 2.0, cy = kMargin + kIconSize / 2.0;
    cairo_arc(cr, cx, cy, kIconSize / 2.0, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.80, 0.12, 0.12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3.5);
    cairo_move_to(cr, cx - 7, cy - 7);
    cairo_line_to(cr, cx + 7, cy + 7);
    cairo_move_to(cr, cx + 7, cy - 7);
    cairo_line_to(cr, cx - 7, cy + 7);
    cairo_stroke(cr);
  }

  SelectBoxFont(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (size_t i = 0; i < layout.lines.size(); ++i) {
    cairo_move_to(cr, kTextLeft, kMargin + layout.ascent + layout.lineHeight * static_cast<double>(i));
    cairo_show_text(cr, layout.lines[i].c_str());
  }

  cairo_rectangle(cr, layout.buttonX + 0.5, layout.buttonY + 0.5, kButtonWidth - 1, kButtonHeight - 1);
  cairo_set_source_rgb(cr, pressed ? 0.80 : 0.90, pressed ? 0.86 : 0.93, pressed ? 0.95 : 0.98);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.0, 0.47, 0.84);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  double okWidth = TextWidth(cr, "OK");
  cairo_move_to(cr, layout.buttonX + (kButtonWidth - okWidth) / 2, layout.buttonY + kButtonHeight / 2.0 + 4.5);
  cairo_show_text(cr, "OK");
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

void Present(Display* display, ::Window window, cairo_surface_t* surface) {
  int screen = DefaultScreen(display);
  int depth = DefaultDepth(display, screen);
  if (depth != 24 && depth != 32) return;
  int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                               cairo_image_surface_get_stride(surface));
  if (!image) return;
  XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;
  XDestroyImage(image);
  XFlush(display);
}

bool IsCloseKey(KeySym key) {
  return key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
}

// Runs the box until it is closed. Keys close it on their release, and only when the
// box saw the press, so that the release never reaches the window behind it.
void RunBox(Display* display, const std::atomic<bool>& lost, const std::string& caption, const std::string& text,
            bool errorIcon) {
  BoxLayout layout = LayOut(text);
  int screen = DefaultScreen(display);
  ::Window root = RootWindow(display, screen);
  int x = std::max(0, (DisplayWidth(display, screen) - layout.width) / 2);
  int y = std::max(0, (DisplayHeight(display, screen) - layout.height) / 2);

  ::Window previousFocus = 0;
  int revert = 0;
  XGetInputFocus(display, &previousFocus, &revert);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          StructureNotifyMask;
  ::Window window = XCreateWindow(display, root, x, y, static_cast<unsigned>(layout.width),
                                  static_cast<unsigned>(layout.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, caption.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(caption.data()),
                  static_cast<int>(caption.size()));
  Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialog), 1);
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PPosition | PSize | PMinSize | PMaxSize;
  hints->x = x;
  hints->y = y;
  hints->width = hints->min_width = hints->max_width = layout.width;
  hints->height = hints->min_height = hints->max_height = layout.height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
  bool pressed = false;
  DrawBox(surface, layout, pressed, errorIcon);
  XMapRaised(display, window);
  XFlush(display);

  std::vector<KeyCode> keysDown;
  bool buttonDown = false;
  bool open = true;
  bool focused = false;
  while (open) {
    while (open && !lost.load() && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      switch (event.type) {
        case MapNotify:
          if (!focused) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            focused = true;
          }
          break;
        case Expose:
          if (event.xexpose.count == 0) Present(display, window, surface);
          break;
        case KeyPress:
          if (IsCloseKey(XLookupKeysym(&event.xkey, 0))) keysDown.push_back(static_cast<KeyCode>(event.xkey.keycode));
          break;
        case KeyRelease:
          if (IsCloseKey(XLookupKeysym(&event.xkey, 0)) &&
              std::find(keysDown.begin(), keysDown.end(), event.xkey.keycode) != keysDown.end())
            open = false;
          break;
        case ButtonPress:
          if (event.xbutton.button == Button1 && event.xbutton.x >= layout.buttonX &&
              event.xbutton.x < layout.buttonX + kButtonWidth && event.xbutton.y >= layout.buttonY &&
              event.xbutton.y < layout.buttonY + kButtonHeight) {
            buttonDown = true;
            DrawBox(surface, layout, true, errorIcon);
            Present(display, window, surface);
          }
          break;
        case ButtonRelease:
          if (buttonDown && event.xbutton.button == Button1) {
            buttonDown = false;
            if (event.xbutton.x >= layout.buttonX && event.xbutton.x < layout.buttonX + kButtonWidth &&
                event.xbutton.y >= layout.buttonY && event.xbutton.y < layout.buttonY + kButtonHeight)
              open = false;
            else {
              DrawBox(surface, layout, false, errorIcon);
              Present(display, window, surface);
            }
          }
          break;
        case ClientMessage:
          if (event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow)
            open = false;
          break;
        default: break;
      }
    }
    // A lost connection closes the box, as if the user had.
    if (!open || lost.load()) break;
    // Like a modal loop, the box keeps the calling thread's own windows going (their
    // posts, input, paints and timers). A quit ends the box and stays for the caller's loop.
    if (auto queue = platform::detail::QueueOfThread(GetCurrentThreadId())) {
      MSG msg;
      while (open && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, msg.wParam, msg.lParam);
          open = false;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (!open) break;
    }
    pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    int timeout = 100;
    if (auto queue = platform::detail::QueueOfThread(GetCurrentThreadId())) {
      fds[count++].fd = queue->wakeFd;
      if (Display* own = platform::detail::OpenedThreadDisplay()) fds[count++].fd = ConnectionNumber(own);
      timeout = 10;  // the thread's timers
    }
    ::poll(fds, count, timeout);
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(fds[1].fd, &value, sizeof value);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the display went away
  }
  if (lost.load()) {  // nothing left to take down on the server
    cairo_surface_destroy(surface);
    return;
  }
  XDestroyWindow(display, window);
  // Give the focus back to the window that had it (no window manager does it here).
  if (previousFocus != None && previousFocus != PointerRoot) {
    XWindowAttributes state;
    if (XGetWindowAttributes(display, previousFocus, &state) && state.map_state == IsViewable)
      XSetInputFocus(display, previousFocus, revert, CurrentTime);
  }
  XSync(display, False);
  cairo_surface_destroy(surface);
}

}  // namespace

namespace platform::testing {
MessageBoxHook SetMessageBoxHook(MessageBoxHook next) {
  std::lock_guard<std::mutex> hold(hookLock);
  MessageBoxHook previous = std::move(hook);
  hook = std::move(next);
  return previous;
}
}  // namespace platform::testing

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::testing::MessageBoxCall call{owner, text ? text : L"", caption ? caption : L"Error", type};
  platform::testing::MessageBoxHook current;
  {
    std::lock_guard<std::mutex> hold(hookLock);
    current = hook;
  }
  if (current) return current(call);

  std::string utf8Caption = platform::detail::ToUtf8(call.caption);
  std::string utf8Text = platform::detail::ToUtf8(call.text);
  std::string line = "MessageBox [" + utf8Caption + "] " + utf8Text + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());

  std::atomic<bool> lost{false};
  if (Display* display = platform::detail::OpenDisplay(lost)) {
    RunBox(display, lost, utf8Caption, utf8Text, (type & MB_ICONERROR) != 0);
    XCloseDisplay(display);
  }
  return IDOK;
}
