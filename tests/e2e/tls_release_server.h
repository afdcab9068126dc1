// A release server over TLS for the end-to-end tests (the Linux program and the Windows
// program under wine).
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace e2e {

// A release server over TLS on the loopback address, with a certificate of the test PKI
// (`certificate` names its .crt and .key there): it serves the manifest at /latest.yml,
// chunked (no length announced), naming the installer, which it serves whole. A path
// given to RedirectNext is answered once with a redirect instead.
class TlsReleaseServer {
 public:
  TlsReleaseServer(const std::string& certificate, int port, const std::string& installerFile)
      : server_((PkiDir() + "/" + certificate + ".crt").c_str(),
                (PkiDir() + "/" + certificate + ".key").c_str()) {
    const std::string installer = ReadFile(installerFile);
    server_.Get(R"(.*)", [this, installer](const httplib::Request& request, httplib::Response& response) {
      std::string redirect;
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(request.path);
        const auto next = redirects_.find(request.path);
        if (next != redirects_.end()) {
          redirect = next->second;
          redirects_.erase(next);
        }
      }
      if (!redirect.empty()) {
        response.set_redirect(redirect, 302);
      } else if (request.path == ManifestPath) {
        response.set_chunked_content_provider("text/yaml", [](size_t offset, httplib::DataSink& sink) {
          const std::string manifest = Manifest(InstallerName);
          if (offset < manifest.size()) return sink.write(manifest.data() + offset, manifest.size() - offset);
          sink.done();
          return true;
        });
      } else if (request.path == InstallerPath) {
        response.set_content(installer, "application/octet-stream");
      } else {
        response.status = 404;
      }
    });
    if (server_.is_valid() && server_.bind_to_port("127.0.0.1", port)) {
      listening_ = true;
      thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
  }
  ~TlsReleaseServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return listening_; }
  // The next request of `path` is answered with a 302 redirect to `location`; the
  // requests after it are served as before.
  void RedirectNext(const std::string& path, const std::string& location) {
    std::lock_guard<std::mutex> hold(lock_);
    redirects_[path] = location;
  }
  std::vector<std::string> RequestedPaths() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  httplib::SSLServer server_;
  bool listening_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> redirects_;
};

}  // namespace e2e
