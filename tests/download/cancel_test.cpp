// Cancelling an installer download from another thread, through
// DownloadProgress, against a real server that keeps sending or stalls.
#include "download/download_progress.h"
#include "download/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "tests/download/test_server.h"

namespace {

using kptest::TestServer;

constexpr size_t kBodySize = 256u * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;
// A whole number of chunks, 16 × 64 KiB, so the stalled body stops at exactly 1,048,576 bytes and
// the test can compare sizes exactly.
constexpr size_t kBeforeStall = 1024 * 1024;
constexpr auto kHangBound = std::chrono::seconds(60);

// Shared progress state as the entry point and the worker hold it.
struct Progress {
    // Atomic because the test thread sets it while the worker's handler and the server's body
    // provider read it.
    std::atomic<bool> cancelRequested{false};
    std::atomic<double> progressPercent{0.0};
    std::atomic<double> speedKiBps{0.0};
    // Plain integers suffice: during a download only the handler on the worker thread touches
    // these two.
    int64_t lastBytes = 0;
    int64_t lastTimeNs = SteadyClockNs();
};

// The route handlers capture `this`, so `server` is declared after `chunk` and `progress` and is
// destroyed before them.
class CancelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled before the server starts, because the providers read it from then on.
        chunk = kptest::MakeBody(kChunk);
        // A large body that keeps flowing; after its first megabytes it waits
        // (bounded) until the test has asked for the cancel, then goes on.
        server.server.Get("/installer", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kBodySize, "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // Holds the body back from 8 MiB on, for up to 3000
                                              // × 10 ms = 30 s per chunk, so a fast connection
                                              // cannot deliver all 256 MiB before the cancel is
                                              // requested.
                                              if (offset >= 8 * 1024 * 1024) {
                                                  for (int i = 0; i < 3000 && !progress.cancelRequested; ++i) {
                                                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                  }
                                              }
                                              return sink.write(chunk.data(), std::min(kChunk, kBodySize - offset));
                                          });
        });
        // Headers and a first part of the body, then nothing until released.
        server.server.Get("/stall-body", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kBodySize, "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              // Offsets advance by whole chunks, so the call at
                                              // offset 1 MiB is the first to stall; returning
                                              // false after the release ends the response early.
                                              if (offset >= kBeforeStall) {
                                                  server.WaitForRelease();
                                                  return false;
                                              }
                                              return sink.write(chunk.data(), kChunk);
                                          });
        });
        // Accepts the request and answers nothing until released.
        server.server.Get("/stall-headers", [this](const httplib::Request&, httplib::Response& response) {
            server.WaitForRelease();
            response.set_content("late", "text/plain");
        });
        server.Start();
    }

    // Runs the download on a worker thread with DownloadProgress; once
    // readyToCancel() holds, sets the cancel flag from this thread.
    int32_t DownloadAndCancel(const std::string& path, const std::function<bool(int64_t now)>& readyToCancel) {
        // -1 means no report has arrived yet. A condition such as `now >= 0` therefore waits for a
        // first report, even one of zero bytes.
        std::atomic<int64_t> lastNow{-1};
        std::atomic<int> reportsAfterStop{0};
        std::atomic<bool> stopped{false};
        auto worker = std::async(std::launch::async, [&] {
            HttpClient client;
            DownloadProgress handler(progress.cancelRequested, progress.progressPercent, progress.speedKiBps,
                                     progress.lastBytes, progress.lastTimeNs);
            // The callback owns a copy of the handler, which still writes to the shared `progress`
            // fields.
            client.SetProgressCallback([&, handler](int64_t total, int64_t now) mutable {
                // Checked before the handler runs, so the report that stops the transfer is not
                // counted, only those that follow it.
                if (stopped) {
                    ++reportsAfterStop;
                }
                lastNow = now;
                const int32_t result = handler(total, now);
                if (result != 0) {
                    stopped = true;
                }
                return result;
            });
            return client.Get(server.Url(path), out);
        });

        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (!readyToCancel(lastNow) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked again because the loop also ends at the deadline; the cancel is requested either
        // way, so the worker can finish.
        EXPECT_TRUE(readyToCancel(lastNow)) << "the download never reached the point of the cancel";
        progress.cancelRequested = true;

        // On a timeout the stalled routes are released first, since `get()` below waits without a
        // limit.
        if (worker.wait_for(kHangBound) != std::future_status::ready) {
            ADD_FAILURE() << "the download did not stop after the cancel";
            server.Release();
        }
        const int32_t code = worker.get();
        EXPECT_TRUE(stopped) << "the handler never stopped the transfer";
        EXPECT_EQ(reportsAfterStop, 0);
        return code;
    }

    std::string chunk;
    Progress progress;
    TestServer server;
    std::ostringstream out;
};

// The status line arrived before the cancel, so the code is still 200 although the body is cut
// short.
TEST_F(CancelTest, RunningDownloadStopsAtTheNextReport) {
    const int32_t code = DownloadAndCancel("/installer", [](int64_t now) { return now > 0; });
    EXPECT_EQ(code, 200);
    EXPECT_GT(out.str().size(), 0u);
    EXPECT_LT(out.str().size(), kBodySize);
    // The values published before the cancel stay.
    EXPECT_GT(progress.progressPercent.load(), 0.0);
    EXPECT_LT(progress.progressPercent.load(), 100.0);
}

TEST_F(CancelTest, StalledDownloadStops) {
    struct Case {
        const char* name;
        const char* path;
        // Doubles as the exact size expected in `out`: 1,048,576 for the body stall, 0 when no
        // response came.
        int64_t cancelAfter;  // bytes received before the cancel is asked for
        // With no response there is no status to return, hence 0.
        int32_t code;
    };
    const Case cases[] = {
        {"server stalls in the body", "/stall-body", static_cast<int64_t>(kBeforeStall), 200},
        {"server stalls before its response", "/stall-headers", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t code = DownloadAndCancel(c.path, [&c](int64_t now) { return now >= c.cancelAfter; });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(out.str().size(), static_cast<size_t>(c.cancelAfter));
        // Both cases share one fixture. A flag left set would stop the second download at its
        // first report, and leftover bytes would spoil its size check.
        progress.cancelRequested = false;
        out.str("");
    }
}

}  // namespace
