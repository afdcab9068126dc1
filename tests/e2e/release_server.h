// A release server for the end-to-end tests, the demo and the benchmark: HTTP on the
// loopback address, serving a manifest and installers with the behaviours a test needs
// (error codes, a server that never answers, a slow transfer, response headers without
// end), and a record of what it was asked and how each transfer ended.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Reply {
  int status = 200;
  std::string body;        // the body, unless `file` names one
  std::string file;        // a file streamed as the body
  bool hang = false;       // read the request, then answer only after ReleaseHangs()
  uint64_t bytesPerSecond = 0;  // 0: as fast as the client takes it
  std::string location;    // a Location header (for redirects)
  int64_t cutAfter = -1;   // >= 0: the full length is announced, but the connection closes after this many bytes
  // The status line, then header lines without end: the stream stops when the client
  // hangs up, or at EndlessHeaderBytes or EndlessHeaderTime (the transfer is then complete).
  bool endlessHeaders = false;
};

inline constexpr uint64_t EndlessHeaderBytes = 2ULL * 1024 * 1024 * 1024;
inline constexpr std::chrono::seconds EndlessHeaderTime{150};

struct Transfer {
  std::string path;
  uint64_t bytesSent = 0;
  uint64_t length = 0;
  bool complete = false;
  std::chrono::steady_clock::time_point ended;
};

class ReleaseServer {
 public:
  // port 0 picks a free one.
  explicit ReleaseServer(int port = 0, const std::string& host = "127.0.0.1");
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  bool Listening() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string Host() const;  // "127.0.0.1:<port>"

  void Serve(const std::string& path, Reply reply);

  std::vector<std::string> RequestedPaths();
  std::vector<Transfer> Transfers();
  // Waits up to `timeout` until a transfer of `path` has ended.
  bool WaitTransferEnd(const std::string& path, std::chrono::milliseconds timeout, Transfer* transfer = nullptr);
  // Waits up to `timeout` until `path` has been asked for.
  bool WaitRequest(const std::string& path, std::chrono::milliseconds timeout);

  // Lets every hanging request go on to its reply.
  void ReleaseHangs();

  void Stop();

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);
  void EndTransfer(Transfer transfer);
  void SendEndlessHeaders(const httplib::Request& request, int status);

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> releaseHangs_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  std::vector<Transfer> transfers_;
};

// A reply with an in-memory body.
Reply Body(int status, std::string body);

// A YAML manifest naming one installer path (and optionally more keys, appended as given).
std::string Manifest(const std::string& installerPath, const std::string& extra = "");

}  // namespace e2e
