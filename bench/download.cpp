// bench_download <url> <file> <expected bytes>: downloads url into file with
// HttpClient and DownloadProgress, as the installer does, and prints one line:
// "<code> <bytes> <seconds> <peak RSS KiB>". Exits non-zero when the code is
// not 200 or the file does not hold the expected number of bytes. With
// /dev/null as the file, the disk is left out of the measure.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "download/download_progress.h"
#include "download/http_client.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_download <url> <file> <expected bytes>\n");
        return 2;
    }
    const std::string url = argv[1];
    const std::filesystem::path file = argv[2];
    const uintmax_t expected = std::strtoull(argv[3], nullptr, 10);

    std::atomic<bool> cancelRequested{false};
    std::atomic<double> progressPercent{0.0};
    std::atomic<double> speedKiBps{0.0};
    int64_t lastBytes = 0;
    int64_t lastTimeNs = SteadyClockNs();

    int32_t code = 0;
    double seconds = 0.0;
    {
        HttpClient client;
        client.SetProgressCallback(
            DownloadProgress(cancelRequested, progressPercent, speedKiBps, lastBytes, lastTimeNs));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const auto start = std::chrono::steady_clock::now();
        code = client.Get(url, out);
        out.close();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A device such as /dev/null measures the transfer without the disk; the
    // count then comes from the percentage having reached 100.
    const uintmax_t bytes = std::filesystem::is_regular_file(file) ? std::filesystem::file_size(file)
                            : progressPercent.load() == 100.0     ? expected
                                                                  : 0;
    std::printf("%d %ju %.6f %ld\n", code, bytes, seconds, usage.ru_maxrss);
    if (code != 200 || bytes != expected || progressPercent.load() != 100.0) {
        std::fprintf(stderr, "bench_download: code %d, %ju of %ju bytes, %.1f%%\n", code, bytes, expected,
                     progressPercent.load());
        return 1;
    }
    return 0;
}
