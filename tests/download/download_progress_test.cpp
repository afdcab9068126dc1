// DownloadProgress on its own, with a clock that the test sets.
#include "download/download_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace {

// Clock readings are in nanoseconds.
constexpr int64_t kSecond = 1000000000;

// Readings of the test clock: each read takes the next one; the last repeats.
int64_t gReadings[8];
// `SetReadings` needs one to eight values: the array holds eight, and with none `TestClock` would
// index -1.
int gReadingCount = 0;
int gNextReading = 0;

void SetReadings(std::initializer_list<int64_t> readings) {
    gReadingCount = 0;
    for (int64_t reading : readings) {
        gReadings[gReadingCount++] = reading;
    }
    // Restarts the sequence, so reads made by an earlier call do not use up the new values.
    gNextReading = 0;
}

int64_t TestClock() {
    const int index = gNextReading < gReadingCount ? gNextReading : gReadingCount - 1;
    // Keeps counting past the last reading, so `gNextReading` is the number of reads since
    // `SetReadings`; zero proves the clock was left alone.
    ++gNextReading;
    return gReadings[index];
}

// The handler writes through to these fields, so a `State` must outlive the handlers it makes.
struct State {
    std::atomic<bool> cancelRequested{false};
    std::atomic<double> progressPercent{0.0};
    std::atomic<double> speedKiBps{0.0};
    int64_t lastBytes = 0;
    int64_t lastTimeNs = 0;

    DownloadProgress Handler() {
        return DownloadProgress(cancelRequested, progressPercent, speedKiBps, lastBytes, lastTimeNs, &TestClock);
    }
};

TEST(DownloadProgressTest, CancelStopsWhateverTheCountsAndStoresNothing) {
    const std::pair<int64_t, int64_t> counts[] = {{0, 0}, {100, 0}, {100, 50}, {100, 100}, {0, 50}};
    for (const auto& [total, now] : counts) {
        SCOPED_TRACE(testing::Message() << total << "/" << now);
        State state;
        // Non-zero starting values make an unwanted store visible, even one that writes zero.
        state.progressPercent = 12.5;
        state.speedKiBps = 3.0;
        state.lastBytes = 7;
        state.lastTimeNs = 0;
        state.cancelRequested = true;
        // Five seconds after `lastTimeNs`, the speed window would be due to close, so only the
        // cancel keeps the speed and the window fields unchanged.
        SetReadings({5 * kSecond});
        DownloadProgress handler = state.Handler();
        EXPECT_EQ(handler(total, now), 1);
        EXPECT_EQ(state.progressPercent.load(), 12.5);
        EXPECT_EQ(state.speedKiBps.load(), 3.0);
        EXPECT_EQ(state.lastBytes, 7);
        EXPECT_EQ(state.lastTimeNs, 0);
        EXPECT_EQ(gNextReading, 0) << "the clock was read";
    }
}

TEST(DownloadProgressTest, UnknownSizeOrNoBytesStoresNothing) {
    const std::pair<int64_t, int64_t> counts[] = {{0, 0}, {0, 4096}, {4096, 0}};
    for (const auto& [total, now] : counts) {
        SCOPED_TRACE(testing::Message() << total << "/" << now);
        State state;
        // The window is overdue here too, so unchanged fields show that these counts end the call
        // before any speed is worked out; the 0 returned lets the transfer go on.
        SetReadings({5 * kSecond});
        DownloadProgress handler = state.Handler();
        EXPECT_EQ(handler(total, now), 0);
        EXPECT_EQ(state.progressPercent.load(), 0.0);
        EXPECT_EQ(state.speedKiBps.load(), 0.0);
        EXPECT_EQ(state.lastBytes, 0);
        EXPECT_EQ(state.lastTimeNs, 0);
    }
}

TEST(DownloadProgressTest, PercentageIsStoredUnrounded) {
    struct Case {
        int64_t total;
        int64_t now;
        double percent;
    };
    const Case cases[] = {
        {3, 1, 33.33333333333333},  // divided first: 100.0 / 3 would be 33.333333333333336
        {3, 3, 100.0},
        {10485760, 10485760, 100.0},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " of " << c.total);
        State state;
        // No time has passed since `lastTimeNs`, so the window stays open and only the percentage
        // changes. The largest int64_t case would overflow if the count were multiplied by 100 as
        // an integer.
        SetReadings({0});
        DownloadProgress handler = state.Handler();
        EXPECT_EQ(handler(c.total, c.now), 0);
        EXPECT_EQ(state.progressPercent.load(), c.percent);
    }
}

TEST(DownloadProgressTest, WorkedExample) {
    // The run started at clock time 0 with no bytes.
    State state;
    DownloadProgress handler = state.Handler();

    // Two readings, one to measure the window and one to open the next. 2.5 s have passed and
    // 1,048,576 bytes are 1024 KiB, so the speed is 1024 / 2.5 = 409.6.
    SetReadings({2500000000, 2500000000});
    EXPECT_EQ(handler(10485760, 1048576), 0);
    EXPECT_EQ(state.progressPercent.load(), 10.0);
    EXPECT_EQ(state.speedKiBps.load(), 409.6);
    EXPECT_EQ(state.lastBytes, 1048576);
    EXPECT_EQ(state.lastTimeNs, 2500000000);

    // Only 0.5 s after the last window opened, so the percentage moves to 20 while the speed and
    // both window fields stay.
    SetReadings({3000000000});
    EXPECT_EQ(handler(10485760, 2097152), 0);
    EXPECT_EQ(state.progressPercent.load(), 20.0);
    EXPECT_EQ(state.speedKiBps.load(), 409.6);
    EXPECT_EQ(state.lastBytes, 1048576);
    EXPECT_EQ(state.lastTimeNs, 2500000000);

    // The window spans 3.6 - 2.5 = 1.1 s. Its bytes are counted from the last close, not the last
    // report: 3,145,728 - 1,048,576 = 2,097,152, or 2048 KiB.
    SetReadings({3600000000, 3600000000});
    EXPECT_EQ(handler(10485760, 3145728), 0);
    EXPECT_EQ(state.progressPercent.load(), 30.0);
    EXPECT_EQ(state.speedKiBps.load(), 2048.0 / 1.1);
    EXPECT_NEAR(state.speedKiBps.load(), 1861.8181818181818, 1e-9);
    EXPECT_EQ(state.lastBytes, 3145728);
    EXPECT_EQ(state.lastTimeNs, 3600000000);
}

TEST(DownloadProgressTest, WindowClosesOnlyAfterMoreThanOneSecond) {
    State state;
    state.lastTimeNs = 10 * kSecond;
    state.lastBytes = 1024;
    DownloadProgress handler = state.Handler();

    // Exactly one second: only the percentage changes.
    SetReadings({11 * kSecond});
    handler(1 << 20, 4096);
    EXPECT_EQ(state.speedKiBps.load(), 0.0);
    EXPECT_EQ(state.lastBytes, 1024);
    EXPECT_EQ(state.lastTimeNs, 10 * kSecond);

    // One nanosecond more closes it: the speed is the window's average, and
    // the next window opens at a fresh reading taken after the speed.
    SetReadings({11 * kSecond + 1, 11 * kSecond + 500});
    // 3072 - 1024 = 2048 bytes, or 2 KiB, over 1.000000001 s.
    handler(1 << 20, 1024 + 2048);
    EXPECT_EQ(state.speedKiBps.load(), 2048.0 / 1024.0 / (static_cast<double>(kSecond + 1) / 1e9));
    EXPECT_EQ(state.lastBytes, 1024 + 2048);
    EXPECT_EQ(state.lastTimeNs, 11 * kSecond + 500);

    // The next window is measured from that later reading.
    SetReadings({13 * kSecond + 500, 13 * kSecond + 600});
    handler(1 << 20, 1024 + 2048 + 10240);
    EXPECT_EQ(state.speedKiBps.load(), 10.0 / 2.0);
    EXPECT_EQ(state.lastTimeNs, 13 * kSecond + 600);
}

TEST(DownloadProgressTest, DefaultClockIsTheSteadyClock) {
    const int64_t before = SteadyClockNs();
    State state;
    // Two seconds in the past, so the first report is certain to close the window on the real
    // clock.
    state.lastTimeNs = before - 2 * kSecond;
    // The clock argument is left out, so the default is used. The stored time must then fall
    // between two `SteadyClockNs` readings taken around the call.
    DownloadProgress handler(state.cancelRequested, state.progressPercent, state.speedKiBps, state.lastBytes,
                             state.lastTimeNs);
    EXPECT_EQ(handler(4096, 2048), 0);
    const int64_t after = SteadyClockNs();
    EXPECT_GE(state.lastTimeNs, before);
    EXPECT_LE(state.lastTimeNs, after);
    EXPECT_GT(state.speedKiBps.load(), 0.0);
    EXPECT_EQ(state.lastBytes, 2048);
}

}  // namespace
