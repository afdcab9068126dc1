// A real HTTP (or HTTPS) server on 127.0.0.1 for the download client's tests, on a port
// chosen by the system. Handlers are registered before Start().
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <atomic>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kptest {

// What the server saw of one request.
struct SeenRequest {
    std::string path;
    std::string userAgent;
    std::string referer;
    bool hasReferer = false;
};

// Http is httplib::Server, or httplib::SSLServer for a server over TLS (constructed
// with its certificate and key files).
template <class Http>
class BasicTestServer {
public:
    template <class... Args>
    explicit BasicTestServer(Args&&... args) : server(std::forward<Args>(args)...) {
        server.set_keep_alive_timeout(1);
    }

    ~BasicTestServer() {
        Release();
        server.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }

    BasicTestServer(const BasicTestServer&) = delete;
    BasicTestServer& operator=(const BasicTestServer&) = delete;

    void Start() {
        if (!server.is_valid()) {
            throw std::runtime_error("the test server cannot be set up (its certificate?)");
        }
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            throw std::runtime_error("cannot bind the test server");
        }
        // The socket listens from here on; connections wait in its backlog
        // until the accept loop runs.
        thread = std::thread([this] { server.listen_after_bind(); });
    }

    // The form the installer passes: host, port and path, no scheme.
    std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(port) + path; }
    // The URL with its scheme: the form libcurl gives a plain server's URL once it has
    // guessed the scheme, and the only form that reaches a server over TLS.
    std::string FullUrl(const std::string& path) const {
        return (std::is_same_v<Http, httplib::SSLServer> ? "https://" : "http://") + Url(path);
    }

    void Record(const httplib::Request& request) {
        SeenRequest seen;
        seen.path = request.path;
        seen.userAgent = request.get_header_value("User-Agent");
        seen.hasReferer = request.has_header("Referer");
        seen.referer = request.get_header_value("Referer");
        std::lock_guard<std::mutex> lock(mutex);
        seen_.push_back(seen);
    }

    std::vector<SeenRequest> Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen_;
    }

    // Blocks a handler until Release() or the bound runs out; true when released.
    bool WaitForRelease(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex);
        return released.wait_for(lock, bound, [this] { return isReleased; });
    }

    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isReleased = true;
        }
        released.notify_all();
    }

    Http server;
    int port = 0;

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    std::vector<SeenRequest> seen_;
};

using TestServer = BasicTestServer<httplib::Server>;
using TlsTestServer = BasicTestServer<httplib::SSLServer>;

// Deterministic binary bytes (every byte value occurs, zeros included).
inline std::string MakeBody(size_t size, uint32_t seed = 0x2545F491u) {
    std::string body(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[i] = static_cast<char>(x >> 24);
    }
    return body;
}

// A server on 127.0.0.1 that answers every connection with the same bytes, written as
// they are (so a response can lie about its length or end in the middle), then closes.
class RawServer {
public:
    explicit RawServer(std::string response) : response(std::move(response)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind the raw server");
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }

    ~RawServer() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(port) + path; }
    int Connections() const { return connections.load(); }

    int port = 0;

private:
    void Serve() {
        while (!stopping) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            ++connections;
            // The request ends with its blank line; its content does not matter.
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    std::string response;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::thread thread;
};

// A loopback port that nothing listens on: bound, then closed again.
inline int ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace kptest
