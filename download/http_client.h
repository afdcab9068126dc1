// HTTP client: one easy handle of libcurl, GET requests whose body goes to an
// output stream block by block, progress reports to an optional handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include <curl/curl.h>

// Receives one block of the response body; returns how many bytes it consumed.
using WriteHandler = std::function<uint64_t(const char* data, uint64_t length)>;
// Receives the expected size (0 when unknown) and the bytes received so far;
// 0 lets the transfer go on, anything else stops it.
using ProgressHandler = std::function<int32_t(int64_t total, int64_t now)>;

// How the transfer of the last request ended.
struct TransferResult {
    bool complete = false;      // libcurl ran it to its end: the whole body arrived
    bool stopped = false;       // the progress handler asked to stop it
    bool bodyTooLarge = false;  // the body passed the request's limit and was cut there
    std::string error;          // libcurl's text for the way it ended
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();

    // The easy handle holds this object's address as callback data, so the
    // client stays where it was created.
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Fetches url into out and returns the code of the last response received
    // (0 when none arrived). With maxBodyBytes other than 0, a body longer than that
    // is stopped as soon as it passes the limit, and nothing beyond it reaches out.
    // Redirects of an https URL are followed to https only; a redirect to http then ends
    // the request with the redirect's code, as an unsupported protocol.
    int32_t Get(std::string url, std::ostream& out, uint64_t maxBodyBytes = 0);

    // How the transfer of the last Get ended.
    const TransferResult& LastTransfer() const { return lastTransfer; }

    // The next requests report their progress to a copy of handler.
    void SetProgressCallback(ProgressHandler handler);

    // Called by libcurl only.
    static size_t WriteCallback(char* buffer, size_t size, size_t nmemb, void* userdata);
    static int XferInfoCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);

    CURL* handle;
    WriteHandler onWrite;
    ProgressHandler onProgress;
    TransferResult lastTransfer;
};
