// The install worker in this process, against a real HTTP server on 127.0.0.1: the
// outcome it posts to a real (off-screen) window, the boxes it shows before that, the
// shared state it leaves, and the temporary files it removes.
#include "app/install_worker.h"

#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/error_box.h"
#include "platform/testing/debug_output.h"
#include "platform/testing/message_box.h"
#include "platform/win32.h"
#include "splash/window.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

std::vector<std::string> FilesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// Descriptors of this process open on something under `path` (a deleted file included).
std::vector<std::string> OpenFilesUnder(const std::string& path) {
  std::vector<std::string> open;
  for (const std::string& fd : FilesIn("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target).rfind(path, 0) == 0) open.push_back(target);
  }
  return open;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kp-worker-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmpDir = pattern;
    ::setenv("TMPDIR", tmpDir.c_str(), 1);
    ::unsetenv("DISPLAY");  // the off-screen window
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serverThread = std::thread([this] { server.listen_after_bind(); });

    platform::testing::SetDebugOutputListener([this](const std::wstring& line) {
      std::lock_guard<std::mutex> hold(lock);
      log.push_back(Narrow(line));
    });
    platform::testing::SetMessageBoxHook([this](const platform::testing::MessageBoxCall& call) {
      std::lock_guard<std::mutex> hold(lock);
      boxes.push_back(Narrow(call.text));
      return IDOK;
    });

    RegisterSplashClass(nullptr);
    CreateSplashWindow(window, nullptr);
    ASSERT_NE(window.hwnd, nullptr);
  }

  void TearDown() override {
    TearDownWindow(window);
    platform::testing::SetMessageBoxHook({});
    platform::testing::SetDebugOutputListener({});
    server.stop();
    if (serverThread.joinable()) serverThread.join();
    std::system(("rm -rf '" + tmpDir + "'").c_str());
    ::unsetenv("TMPDIR");
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

  // Runs the worker on its own thread, as the program does, and takes the one
  // WM_COMMAND it posts to the window from this thread's queue; the number of boxes
  // closed by then is kept.
  WPARAM RunWorker(bool silent = true) {
    std::thread worker([&] {
      InstallWorker(Host(), "latest", window, cancelRequested, progressPercent, speedKiBps, phase, silent);
    });
    MSG message{};
    WPARAM outcome = 0;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.message == WM_COMMAND && message.hwnd == window.hwnd) {
        outcome = message.wParam;
        std::lock_guard<std::mutex> hold(lock);
        boxesWhenPosted = boxes.size();
        break;
      }
    }
    worker.join();
    return outcome;
  }

  std::vector<std::string> LogTexts() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> texts;
    for (std::string line : log) {
      const size_t tag = line.find("] ");
      if (tag != std::string::npos) line = line.substr(tag + 2);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      texts.push_back(line);
    }
    return texts;
  }

  httplib::Server server;
  std::thread serverThread;
  int port = 0;
  std::string tmpDir;
  Window window;
  std::atomic<bool> cancelRequested{false};
  std::atomic<double> progressPercent{0.0};
  std::atomic<double> speedKiBps{0.0};
  std::atomic<int32_t> phase{0};
  std::mutex lock;
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  size_t boxesWhenPosted = 0;
};

TEST_F(Worker, FailuresPostTheirOutcomeOnlyAfterTheirBoxIsClosed) {
  struct Case {
    const char* name;
    bool serveManifest;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"manifest 404", false,
       {"sending http request for version info", "YAML web request error - http result code 404"}},
      {"installer 404", true,
       {"sending http request for version info", "sending http request for installer",
        "web request error - http result code 404"}},
  };
  std::atomic<const Case*> current{nullptr};
  server.Get("/latest.yml", [&current](const httplib::Request&, httplib::Response& response) {
    if (current.load()->serveManifest) {
      response.set_content("path: setup.exe\n", "text/yaml");
    } else {
      response.status = 404;
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    {
      std::lock_guard<std::mutex> hold(lock);
      log.clear();
      boxes.clear();
    }
    EXPECT_EQ(RunWorker(), 3u);
    EXPECT_EQ(LogTexts(), c.lines);
    EXPECT_EQ(boxesWhenPosted, 1u);
    EXPECT_EQ(phase.load(), 0);  // the install view never came
    EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
  }
}

TEST_F(Worker, ADownloadedInstallerThatFailsItsCheckIsRemoved) {
  const std::string body(300000, 'x');  // no PE image, so no signature
  server.Get("/latest.yml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("path: setup.exe\n", "text/yaml");
  });
  server.Get("/setup.exe", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  EXPECT_EQ(RunWorker(), 3u);
  const auto lines = LogTexts();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "installer download complete");
  EXPECT_THAT(lines[3], ::testing::StartsWith("VerifyInstallerSignature: "));
  EXPECT_EQ(boxesWhenPosted, 1u);
  EXPECT_EQ(phase.load(), 1);
  EXPECT_EQ(progressPercent.load(), 100.0);
  EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
}

// A cancel that comes once the whole body is in, before the worker looks, still counts:
// nothing is verified or run, and the file goes.
TEST_F(Worker, CancelAfterTheWholeBodyCountsAsCancelled) {
  server.Get("/latest.yml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("path: setup.exe\n", "text/yaml");
  });
  server.Get("/setup.exe", [this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        const std::string body(100000, 'x');
        sink.write(body.data(), body.size());
        return true;
      }
      // The body is complete; the cancel comes before the response ends.
      cancelRequested.store(true);
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  EXPECT_EQ(RunWorker(), 2u);
  EXPECT_THAT(LogTexts(), ElementsAre("sending http request for version info", "sending http request for installer",
                                      "web request cancelled by user"));
  EXPECT_THAT(boxes, IsEmpty());
  EXPECT_EQ(phase.load(), 0);
  EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
}

// The download goes into a folder made for the run, open to the user alone, which goes
// with the file; the handle that held the file for its check is closed by then.
TEST_F(Worker, TheInstallerLivesInAPrivateFolderOfTheRunThatGoesWithIt) {
  std::string seenFolder;
  unsigned seenMode = 0;
  std::vector<std::string> seenFiles;
  server.Get("/latest.yml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("path: setup.exe\n", "text/yaml");
  });
  server.Get("/setup.exe", [&](const httplib::Request&, httplib::Response& response) {
    const auto entries = FilesIn(tmpDir);
    if (entries.size() == 1) {
      seenFolder = entries[0];
      struct stat info {};
      if (::stat((tmpDir + "/" + seenFolder).c_str(), &info) == 0) seenMode = info.st_mode & 07777;
      seenFiles = FilesIn(tmpDir + "/" + seenFolder);
    }
    response.set_content(std::string(5000, 'x'), "application/octet-stream");
  });
  EXPECT_EQ(RunWorker(), 3u);
  EXPECT_THAT(seenFolder, ::testing::StartsWith("kivrel-peskor-"));
  EXPECT_EQ(seenMode, 0700u);
  ASSERT_EQ(seenFiles.size(), 1u) << "the file is there while it downloads";
  EXPECT_THAT(seenFiles[0], ::testing::EndsWith(".exe"));
  EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
  EXPECT_THAT(OpenFilesUnder(tmpDir), IsEmpty());
}

// The folder goes on the ways out before any download, too.
TEST_F(Worker, AManifestFailureLeavesNoFolderBehind) {
  server.Get("/latest.yml", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  EXPECT_EQ(RunWorker(), 3u);
  EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
}

// An exception that leaves the run once the file exists still removes it: here the box
// of the failed check (the download is no installer) throws, as nothing in the run's own
// code does.
TEST_F(Worker, AnExceptionAfterTheDownloadStillRemovesTheFileAndItsFolder) {
  bool thrown = false;
  platform::testing::SetMessageBoxHook([this, &thrown](const platform::testing::MessageBoxCall& call) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("the box could not be shown");
    }
    std::lock_guard<std::mutex> hold(lock);
    boxes.push_back(Narrow(call.text));
    return IDOK;
  });
  bool downloadMade = false;
  server.Get("/latest.yml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("path: setup.exe\n", "text/yaml");
  });
  server.Get("/setup.exe", [&](const httplib::Request&, httplib::Response& response) {
    const auto entries = FilesIn(tmpDir);
    downloadMade = entries.size() == 1 && FilesIn(tmpDir + "/" + entries[0]).size() == 1;
    response.set_content(std::string(5000, 'x'), "application/octet-stream");
  });
  EXPECT_EQ(RunWorker(), 3u);
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(downloadMade);
  const auto lines = LogTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "InstallWorker: the box could not be shown");
  EXPECT_EQ(boxes, std::vector<std::string>{"Unable to install Kivrel Peskor, please contact " +
                                            Narrow(SupportPageAddress())});
  EXPECT_THAT(FilesIn(tmpDir), IsEmpty());
  EXPECT_THAT(OpenFilesUnder(tmpDir), IsEmpty());
}

}  // namespace
