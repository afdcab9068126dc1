// Progress handler of the installer download: stops the transfer once a
// cancel is requested, publishes the percentage received and, about once a
// second, the average speed of the window that has just closed.
#pragma once

#include <atomic>
#include <cstdint>

// The steady clock's time in nanoseconds.
int64_t SteadyClockNs();

class DownloadProgress {
public:
    using ClockFunction = int64_t (*)();

    DownloadProgress(std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                     std::atomic<double>& speedKiBps, int64_t& lastBytes, int64_t& lastTimeNs);

    // As above, reading the time from clock (nanoseconds of a steady clock).
    DownloadProgress(std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                     std::atomic<double>& speedKiBps, int64_t& lastBytes, int64_t& lastTimeNs,
                     ClockFunction clock);

    // Returns 1 to stop the transfer, 0 to let it go on.
    int32_t operator()(int64_t total, int64_t now);

private:
    std::atomic<bool>& cancelRequested;
    std::atomic<double>& progressPercent;
    std::atomic<double>& speedKiBps;
    int64_t& lastBytes;
    int64_t& lastTimeNs;
    ClockFunction clock;
};
