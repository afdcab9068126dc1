// Termination signals as a close request of the process's windows.
#pragma once

namespace platform::detail {

// Once the process has made its first window, SIGTERM, SIGINT and SIGHUP no longer end
// it: each one is a close request (WM_CLOSE) to its top-level windows, delivered by the
// next message loop that waits. Before that, with nothing to close, they end it as
// usual. A signal that the process was started with ignored stays ignored. Called once,
// on the first thread, before any other thread exists.
void InstallCloseSignals();
// The first window exists (CreateWindowExW).
void NoteWindowMade();

// The descriptor that becomes readable when a signal came (-1 before installation), and
// whether one came that no window has been asked to close for yet.
int CloseSignalFd();
bool CloseSignalPending();
// Clears the pending request and empties the descriptor.
void TakeCloseSignal();
void DrainCloseSignalFd();

}  // namespace platform::detail
