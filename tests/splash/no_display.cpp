// The off-screen tests never reach an X server, whatever the environment holds.
#include <cstdlib>

namespace {
const bool noDisplay = [] {
  unsetenv("DISPLAY");
  return true;
}();
}  // namespace
