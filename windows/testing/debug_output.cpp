// The debug-output seam of the Windows test program. The real OutputDebugStringW hands
// its text to debuggers as a debug-print exception raised in the calling thread (the wide
// form on current Windows, the ANSI form alone under Wine); a vectored exception handler
// sees that exception before anything else does, so the listener receives exactly what
// the real call delivered, once per call, in the calling thread.
#include "platform/testing/debug_output.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Exception codes of the debug-print exceptions (ntstatus.h's DBG_PRINTEXCEPTION_*).
constexpr DWORD kDebugPrintAnsi = 0x40010006;
constexpr DWORD kDebugPrintWide = 0x4001000A;

using Listener = platform::testing::DebugOutputListener;

// Never destroyed: the log stream's exit-time flush may still raise a debug print after
// the program's other static objects are gone.
std::mutex& ListenerLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

std::shared_ptr<const Listener>& CurrentListener() {
  static auto* const listener = new std::shared_ptr<const Listener>();
  return *listener;
}

std::wstring FromAnsi(const char* text) {
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed);
  wide.resize(static_cast<size_t>(needed - 1));
  return wide;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if ((code != kDebugPrintAnsi && code != kDebugPrintWide) || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  std::shared_ptr<const Listener> listener;
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    listener = CurrentListener();
  }
  if (!listener) return EXCEPTION_CONTINUE_SEARCH;
  // Parameters: the length with its terminator, then the NUL-terminated text.
  const ULONG_PTR text = record->ExceptionInformation[1];
  if (code == kDebugPrintWide) {
    (*listener)(std::wstring(reinterpret_cast<const wchar_t*>(text)));
  } else {
    (*listener)(FromAnsi(reinterpret_cast<const char*>(text)));
  }
  // Taken, as a debugger takes it: the wide form is then not raised again as ANSI.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

namespace platform::testing {

DebugOutputListener SetDebugOutputListener(DebugOutputListener listener) {
  static PVOID handler = AddVectoredExceptionHandler(1, OnException);
  (void)handler;
  std::shared_ptr<const Listener> next;
  if (listener) next = std::make_shared<const Listener>(std::move(listener));
  std::lock_guard<std::mutex> hold(ListenerLock());
  std::shared_ptr<const Listener> previous = std::exchange(CurrentListener(), std::move(next));
  return previous ? *previous : DebugOutputListener();
}

}  // namespace platform::testing
