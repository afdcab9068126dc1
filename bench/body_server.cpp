// Serves GET /body/<bytes> on 127.0.0.1 with a Content-Length and a body made
// on the fly from one repeated block, so the server holds no body in memory.
// Prints the port it listens on, then serves until it is stopped.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main() {
    std::string block(256 * 1024, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }

    httplib::Server server;
    server.Get(R"(/body/(\d+))", [&block](const httplib::Request& request, httplib::Response& response) {
        const size_t size = std::stoull(request.matches[1]);
        response.set_content_provider(size, "application/octet-stream",
                                      [&block](size_t offset, size_t length, httplib::DataSink& sink) {
                                          const size_t start = offset % block.size();
                                          const size_t n = std::min(length, block.size() - start);
                                          return sink.write(block.data() + start, n);
                                      });
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "bench_body_server: cannot bind 127.0.0.1\n");
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
