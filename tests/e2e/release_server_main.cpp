// release_server: serves files over HTTP on 127.0.0.1 until it is stopped.
//   release_server [--port N] [--rate BYTES_PER_SECOND] [--endless-headers URLPATH] URLPATH=FILE...
// --endless-headers: that path is answered with a status line and header lines without end.
// Prints "listening on 127.0.0.1:<port>" once it accepts connections.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/release_server.h"

int main(int argc, char** argv) {
  int port = 0;
  uint64_t rate = 0;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> endless;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--endless-headers" && i + 1 < argc) {
      endless.emplace_back(argv[++i]);
    } else if (arg.find('=') != std::string::npos && arg[0] == '/') {
      files.emplace_back(arg.substr(0, arg.find('=')), arg.substr(arg.find('=') + 1));
    } else {
      std::fprintf(stderr,
                   "usage: release_server [--port N] [--rate BYTES_PER_SECOND] [--endless-headers /PATH] /PATH=FILE...\n");
      return 2;
    }
  }
  // SIGINT and SIGTERM stay blocked in every thread (the server's threads inherit the
  // mask) and are taken with sigwait, so one that comes at any moment ends the wait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  e2e::ReleaseServer server(port);
  if (!server.Listening()) {
    std::fprintf(stderr, "release_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  for (const auto& [path, file] : files) {
    e2e::Reply reply;
    reply.file = file;
    reply.bytesPerSecond = rate;
    server.Serve(path, reply);
  }
  for (const std::string& path : endless) {
    e2e::Reply reply;
    reply.endlessHeaders = true;
    server.Serve(path, reply);
  }
  std::printf("listening on %s\n", server.Host().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
