#include "tests/e2e/release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace e2e {

namespace {

constexpr size_t BlockSize = 64 * 1024;

uint64_t FileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<uint64_t>(file.tellg()) : 0;
}

// The socket of the connection a request came on: the one among this process's open
// files whose two ends are the request's. -1 when none is.
int ConnectionSocket(const httplib::Request& request) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    char localAddress[INET_ADDRSTRLEN] = {};
    char peerAddress[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, localAddress, sizeof localAddress);
    ::inet_ntop(AF_INET, &peer.sin_addr, peerAddress, sizeof peerAddress);
    if (ntohs(local.sin_port) == request.local_port && ntohs(peer.sin_port) == request.remote_port &&
        request.local_addr == localAddress && request.remote_addr == peerAddress)
      return fd;
  }
  return -1;
}

}  // namespace

ReleaseServer::ReleaseServer(int port, const std::string& host) {
  server_.Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
  server_.set_keep_alive_max_count(100);
  if (port == 0) {
    port_ = server_.bind_to_any_port(host);
  } else {
    port_ = server_.bind_to_port(host, port) ? port : -1;
  }
  if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ReleaseServer::~ReleaseServer() { Stop(); }

std::string ReleaseServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

void ReleaseServer::Stop() {
  {
    // Set under the lock the hanging handlers wait with, so none can miss the wake-up
    // between its test and its wait.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void ReleaseServer::ReleaseHangs() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    releaseHangs_ = true;
  }
  changed_.notify_all();
}

void ReleaseServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[path] = std::move(reply);
}

std::vector<std::string> ReleaseServer::RequestedPaths() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::vector<Transfer> ReleaseServer::Transfers() {
  std::lock_guard<std::mutex> hold(lock_);
  return transfers_;
}

bool ReleaseServer::WaitTransferEnd(const std::string& path, std::chrono::milliseconds timeout, Transfer* transfer) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto found = [&] {
    for (const Transfer& t : transfers_)
      if (t.path == path) {
        if (transfer) *transfer = t;
        return true;
      }
    return false;
  };
  return changed_.wait_for(hold, timeout, found);
}

bool ReleaseServer::WaitRequest(const std::string& path, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout,
                           [&] { return std::find(requests_.begin(), requests_.end(), path) != requests_.end(); });
}

void ReleaseServer::EndTransfer(Transfer transfer) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    transfers_.push_back(std::move(transfer));
  }
  changed_.notify_all();
}

void ReleaseServer::Handle(const httplib::Request& request, httplib::Response& response) {
  Reply reply;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request.path);
    auto route = routes_.find(request.path);
    if (route != routes_.end()) {
      reply = route->second;
      known = true;
    }
  }
  changed_.notify_all();
  if (!known) {
    response.status = 404;
    response.set_content("<html><body>not found</body></html>", "text/html");
    return;
  }
  if (reply.hang) {
    // The connection stays open and silent until the client gives up or the server stops.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return stopping_.load() || releaseHangs_.load(); });
    if (stopping_) return;
  }
  if (reply.endlessHeaders) {
    SendEndlessHeaders(request, reply.status);
    return;
  }
  response.status = reply.status;
  if (!reply.location.empty()) response.set_header("Location", reply.location);
  if (reply.file.empty() && reply.bytesPerSecond == 0 && reply.cutAfter < 0) {
    response.set_content(reply.body, "application/octet-stream");
    return;
  }

  // Streamed bodies: a file or a throttled text, block by block, with the end recorded.
  const uint64_t length = reply.file.empty() ? reply.body.size() : FileSize(reply.file);
  auto state = std::make_shared<Transfer>();
  state->path = request.path;
  state->length = length;
  auto file = std::make_shared<std::ifstream>();
  if (!reply.file.empty()) file->open(reply.file, std::ios::binary);
  const auto started = std::chrono::steady_clock::now();
  response.set_content_provider(
      length, "application/octet-stream",
      [this, reply, state, file, started](size_t offset, size_t wanted, httplib::DataSink& sink) {
        if (stopping_) return false;
        // A paced body goes out in blocks of a fiftieth of a second's worth, so that the
        // client sees it arrive steadily rather than in a few large steps.
        const size_t blockSize = reply.bytesPerSecond > 0
                                     ? static_cast<size_t>(std::clamp<uint64_t>(reply.bytesPerSecond / 50, 1, BlockSize))
                                     : BlockSize;
        size_t size = std::min<size_t>(wanted, blockSize);
        if (reply.cutAfter >= 0) {
          const auto cut = static_cast<size_t>(reply.cutAfter);
          if (offset >= cut) return false;  // the connection closes here
          size = std::min(size, cut - offset);
        }
        std::string block(size, '\0');
        if (reply.file.empty()) {
          block.assign(reply.body, offset, size);
        } else {
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(block.data(), static_cast<std::streamsize>(size));
          block.resize(static_cast<size_t>(file->gcount()));
          if (block.empty()) return false;
        }
        if (reply.bytesPerSecond > 0) {
          // Hold each block until the rate allows it.
          const auto due = started + std::chrono::microseconds((offset + block.size()) * 1000000 / reply.bytesPerSecond);
          while (std::chrono::steady_clock::now() < due) {
            if (stopping_ || !sink.is_writable()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
        if (!sink.write(block.data(), block.size())) return false;
        state->bytesSent += block.size();
        return true;
      },
      [this, state](bool success) {
        Transfer done = *state;
        done.complete = success && done.bytesSent == done.length;
        done.ended = std::chrono::steady_clock::now();
        EndTransfer(done);
      });
}

// httplib writes a response only after the handler, and always ends its headers, so the
// stream goes out on the connection's socket itself; the socket is then shut down, and
// httplib's own response to it fails and closes the connection.
void ReleaseServer::SendEndlessHeaders(const httplib::Request& request, int status) {
  Transfer transfer;
  transfer.path = request.path;
  transfer.length = EndlessHeaderBytes;
  const int fd = ConnectionSocket(request);
  if (fd >= 0) {
    std::string block = "HTTP/1.1 " + std::to_string(status) + " OK\r\n";
    const std::string filler(100, 'x');
    uint64_t line = 0;
    const auto deadline = std::chrono::steady_clock::now() + EndlessHeaderTime;
    size_t pending = 0;  // bytes of `block` not yet sent
    while (!stopping_ && transfer.bytesSent < EndlessHeaderBytes && std::chrono::steady_clock::now() < deadline) {
      if (pending == 0) {
        if (line > 0) block.clear();
        while (block.size() < BlockSize) block += "X-Filler-" + std::to_string(++line) + ": " + filler + "\r\n";
        pending = block.size();
      }
      pollfd ready{fd, POLLOUT, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled < 0 || (polled > 0 && (ready.revents & (POLLERR | POLLHUP)) != 0)) break;
      if (polled == 0) continue;
      const ssize_t sent = ::send(fd, block.data() + block.size() - pending, pending, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        break;  // the client hung up
      }
      pending -= static_cast<size_t>(sent);
      transfer.bytesSent += static_cast<uint64_t>(sent);
    }
    transfer.complete = transfer.bytesSent >= EndlessHeaderBytes || std::chrono::steady_clock::now() >= deadline;
    ::shutdown(fd, SHUT_RDWR);
  }
  transfer.ended = std::chrono::steady_clock::now();
  EndTransfer(transfer);
}

Reply Body(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

std::string Manifest(const std::string& installerPath, const std::string& extra) {
  return "path: " + installerPath + "\nversion: 2.0.0\n" + extra;
}

}  // namespace e2e
