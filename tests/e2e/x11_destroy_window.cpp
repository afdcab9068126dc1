// Destroys a window of another X client, as a foreign program could: the window id is
// the first argument, the display the environment's. Exit status 0 once the server has
// done it, 1 otherwise.
#include <X11/Xlib.h>

#include <cstdlib>

namespace {
bool failed = false;
int NoteError(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(NoteError);
  XDestroyWindow(display, static_cast<::Window>(std::strtoul(argv[1], nullptr, 0)));
  XSync(display, False);
  XCloseDisplay(display);
  return failed ? 1 : 0;
}
