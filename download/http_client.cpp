#include "download/http_client.h"

namespace {

// The protocols a request's redirects may lead to. A request that starts on https stays
// on https: a redirect to plain http would hand the release host's answer to anyone on
// the path. A plain http request may still move to https. The scheme is read as libcurl
// reads the URL for the transfer (a URL without one is guessed from its host name); a
// URL it cannot read fails the request anyway.
const char* RedirectProtocols(const std::string& url) {
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    bool plainHttp = false;
    if (parsed != nullptr &&
        curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        plainHttp = curl_strequal(scheme, "http") != 0;
    }
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return plainHttp ? "http,https" : "https";
}

}  // namespace

HttpClient::HttpClient() : handle(nullptr), onWrite(), onProgress() {
    // curl_easy_init sets up the library's global state on its first call.
    handle = curl_easy_init();

    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Kivrel Peskor Installer 1.0");
    curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpClient::XferInfoCallback);
    // Requests and redirects stay on HTTP and HTTPS: a redirect to ftp:// or file://
    // (or a host that libcurl would take for another protocol) is not followed. Each Get
    // narrows the redirects of an https request to https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(handle);
    // The members go next, onProgress before onWrite (reverse declaration order).
}

int32_t HttpClient::Get(std::string url, std::ostream& out, uint64_t maxBodyBytes) {
    // libcurl copies the text, so url may go when this call returns.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(url));

    // Every block goes to the stream as it is; the stream's state is not looked
    // at, so a stream that refuses data does not cut the transfer short.
    // A limited body is refused at the block that would pass the limit: that block is
    // not written, and consuming nothing makes libcurl stop the transfer there.
    lastTransfer = TransferResult{};
    uint64_t received = 0;
    onWrite = [this, &out, maxBodyBytes, received](const char* data, uint64_t length) mutable -> uint64_t {
        if (maxBodyBytes != 0 && length > maxBodyBytes - received) {
            lastTransfer.bodyTooLarge = true;
            return 0;
        }
        received += length;
        out.write(data, static_cast<std::streamsize>(length));
        return length;
    };

    const CURLcode result = curl_easy_perform(handle);
    lastTransfer.complete = result == CURLE_OK;
    lastTransfer.stopped = result == CURLE_ABORTED_BY_CALLBACK;
    lastTransfer.error = curl_easy_strerror(result);

    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int32_t>(code);
}

void HttpClient::SetProgressCallback(ProgressHandler handler) {
    onProgress = std::move(handler);
}

size_t HttpClient::WriteCallback(char* buffer, size_t size, size_t nmemb, void* userdata) {
    auto* client = static_cast<HttpClient*>(userdata);
    if (client == nullptr || !client->onWrite) {
        return 0;
    }
    return static_cast<size_t>(client->onWrite(buffer, static_cast<uint64_t>(size) * nmemb));
}

int HttpClient::XferInfoCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                 curl_off_t ulnow) {
    auto* client = static_cast<HttpClient*>(clientp);
    if (client == nullptr || !client->onProgress) {
        return 0;
    }
    const int64_t total = ultotal != 0 ? ultotal : dltotal;
    const int64_t now = ulnow != 0 ? ulnow : dlnow;
    return client->onProgress(total, now);
}
