// A debug-output monitor as a debugger's log window is one: it owns the DBWIN_BUFFER
// section and its two events while it lives, so that OutputDebugString of every process
// of the session hands it each string, with the id of the process that sent it.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kp_testing {

// One DBWIN monitor: owns the section and the events while it lives and collects every
// message with the id of the process that sent it.
class DebugMonitor {
 public:
  struct Message {
    DWORD processId;
    std::wstring text;
  };

  // `onMessage`, when given, also receives each message as it arrives (on the reader thread).
  explicit DebugMonitor(std::function<void(const Message&)> onMessage = {}) : onMessage_(std::move(onMessage)) {
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER");
    if (section_) view_ = static_cast<const char*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, kBufferSize));
    bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (Ready()) reader_ = std::thread([this] { Read(); });
  }

  ~DebugMonitor() {
    if (stop_) SetEvent(stop_);
    if (reader_.joinable()) reader_.join();
    if (view_) UnmapViewOfFile(view_);
    for (HANDLE handle : {section_, bufferReady_, dataReady_, stop_})
      if (handle) CloseHandle(handle);
  }

  bool Ready() const { return view_ && bufferReady_ && dataReady_ && stop_; }

  // The messages once `count` have arrived; fewer only if they never come (a hang guard).
  std::vector<Message> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, std::chrono::seconds(60), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  static constexpr DWORD kBufferSize = 4096;

  void Read() {
    SetEvent(bufferReady_);
    const HANDLE waits[] = {stop_, dataReady_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      // The buffer: the sender's process id, then its NUL-terminated text in its code page.
      Message message{*reinterpret_cast<const DWORD*>(view_), std::wstring()};
      const char* text = view_ + sizeof(DWORD);
      const int length = static_cast<int>(strnlen(text, kBufferSize - sizeof(DWORD)));
      if (length > 0) {
        message.text.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0)));
        MultiByteToWideChar(CP_ACP, 0, text, length, message.text.data(), static_cast<int>(message.text.size()));
      }
      if (onMessage_) onMessage_(message);
      {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(std::move(message));
      }
      arrived_.notify_all();
      SetEvent(bufferReady_);
    }
  }

  std::function<void(const Message&)> onMessage_;
  HANDLE section_ = nullptr;
  const char* view_ = nullptr;
  HANDLE bufferReady_ = nullptr;
  HANDLE dataReady_ = nullptr;
  HANDLE stop_ = nullptr;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
};

}  // namespace kp_testing
