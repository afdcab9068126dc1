// The debug log as a debug monitor outside the program sees it: the real OutputDebugStringW
// with no debugger attached hands each string to a monitor through the DBWIN_BUFFER
// section and its two events. Every log line must arrive there whole, as one message.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/debug_log.h"

namespace {

// One DBWIN monitor: owns the section and the events while it lives and collects every
// message with the id of the process that sent it.
class DebugMonitor {
 public:
  struct Message {
    DWORD processId;
    std::wstring text;
  };

  DebugMonitor() {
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
      {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(std::move(message));
      }
      arrived_.notify_all();
      SetEvent(bufferReady_);
    }
  }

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

TEST(DebugMonitor, EachLogLineArrivesWholeAsOneMessage) {
  DebugMonitor monitor;
  ASSERT_TRUE(monitor.Ready()) << "DBWIN objects: error " << GetLastError();
  LogInfo(L"installer download complete");
  LogError(L"");
  LogInfo(L"first\nsecond");
  LogError(L"Gr\u00fc\u00dfe \u65e5\u672c");
  const std::vector<std::wstring> expected = {
      L"Kivrel Peskor Installer [INFO] installer download complete\n",
      L"Kivrel Peskor Installer [ERROR] \n",
      L"Kivrel Peskor Installer [INFO] first\nsecond\n",
      L"Kivrel Peskor Installer [ERROR] Gr\u00fc\u00dfe \u65e5\u672c\n",
  };
  const auto messages = monitor.WaitFor(expected.size());
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].text, expected[i]);
    EXPECT_EQ(messages[i].processId, GetCurrentProcessId());
  }
}

TEST(DebugMonitor, LinesFromTwoThreadsArriveUnmixed) {
  DebugMonitor monitor;
  ASSERT_TRUE(monitor.Ready()) << "DBWIN objects: error " << GetLastError();
  constexpr int kLines = 200;
  const std::wstring infoText(150, L'i');
  const std::wstring errorText(250, L'e');
  std::thread a([&] {
    for (int i = 0; i < kLines; ++i) LogInfo(infoText);
  });
  std::thread b([&] {
    for (int i = 0; i < kLines; ++i) LogError(errorText);
  });
  a.join();
  b.join();
  const std::wstring infoLine = L"Kivrel Peskor Installer [INFO] " + infoText + L"\n";
  const std::wstring errorLine = L"Kivrel Peskor Installer [ERROR] " + errorText + L"\n";
  int infos = 0, errors = 0;
  for (const auto& message : monitor.WaitFor(2 * kLines)) {
    if (message.text == infoLine) {
      ++infos;
    } else if (message.text == errorLine) {
      ++errors;
    } else {
      ADD_FAILURE() << "a mixed or split line: " << message.text.size() << " characters";
    }
  }
  EXPECT_EQ(infos, kLines);
  EXPECT_EQ(errors, kLines);
}

}  // namespace
