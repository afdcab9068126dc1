// The signal side of the close request: the handler only sets a flag and writes to an
// eventfd, both async-signal-safe; the message loop that watches the eventfd posts the
// WM_CLOSE. Before the first window it takes the usual action. The handler stays installed, so a second signal while the run closes is the
// same request again and never ends the process. Programs started later get the default
// dispositions back at exec, as for every caught signal, and no signal is blocked.
#include "platform/src/user32/close_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace platform::detail {
namespace {

int signalFd = -1;
std::atomic<bool> pending{false};
std::atomic<bool> windowMade{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

void OnCloseSignal(int number) {
  const int saved = errno;
  if (!windowMade.load()) {
    // No window to close yet: the usual end, once this handler returns.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    ::sigaction(number, &usual, nullptr);
    ::raise(number);
    errno = saved;
    return;
  }
  pending.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(signalFd, &one, sizeof one);
  errno = saved;
}

}  // namespace

void InstallCloseSignals() {
  if (signalFd >= 0) return;
  signalFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0) return;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
  }
}

void NoteWindowMade() { windowMade.store(true); }

int CloseSignalFd() { return signalFd; }

bool CloseSignalPending() { return pending.load(); }

void TakeCloseSignal() {
  pending.store(false);
  DrainCloseSignalFd();
}

void DrainCloseSignalFd() {
  if (signalFd < 0) return;
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(signalFd, &value, sizeof value);
}

}  // namespace platform::detail
