#include "download/download_progress.h"

#include <chrono>

namespace {

constexpr double kPercent = 100.0;
constexpr double kNanosecondsPerSecond = 1000000000.0;
constexpr double kSpeedWindowSeconds = 1.0;
constexpr double kBytesToKiB = 0.0009765625;  // 1 / 1024

}  // namespace

int64_t SteadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DownloadProgress::DownloadProgress(std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                                   std::atomic<double>& speedKiBps, int64_t& lastBytes, int64_t& lastTimeNs)
    : DownloadProgress(cancelRequested, progressPercent, speedKiBps, lastBytes, lastTimeNs, &SteadyClockNs) {}

DownloadProgress::DownloadProgress(std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                                   std::atomic<double>& speedKiBps, int64_t& lastBytes, int64_t& lastTimeNs,
                                   ClockFunction clock)
    : cancelRequested(cancelRequested),
      progressPercent(progressPercent),
      speedKiBps(speedKiBps),
      lastBytes(lastBytes),
      lastTimeNs(lastTimeNs),
      clock(clock) {}

int32_t DownloadProgress::operator()(int64_t total, int64_t now) {
    if (cancelRequested.load()) {
        return 1;
    }
    if (total == 0 || now == 0) {
        return 0;
    }

    progressPercent.store(static_cast<double>(now) / static_cast<double>(total) * kPercent);

    const int64_t t = clock();
    const double elapsed = static_cast<double>(t - lastTimeNs) / kNanosecondsPerSecond;
    if (elapsed > kSpeedWindowSeconds) {
        speedKiBps.store(static_cast<double>(now - lastBytes) * kBytesToKiB / elapsed);
        // The next window opens after the speed has been published.
        lastTimeNs = clock();
        lastBytes = now;
    }
    return 0;
}
