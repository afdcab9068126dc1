#include "tests/e2e/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

extern char** environ;

namespace e2e {

ProgramRun::ProgramRun(std::vector<std::string> argv, std::vector<std::string> environment) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const std::string& entry : environment) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos)
      env.erase(entry);
    else
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Its own process group, so that the program and whatever it started can be ended together.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return;
  }
  pid_ = pid;
  stderrFd_ = pipeFds[0];
  reader_ = std::thread([this] { Read(); });
}

void ProgramRun::Reaped(int status) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = status;
  reaped_ = true;
}

void ProgramRun::KillAndReap() {
  int status = 0;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  Reaped(status);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !reaped_) KillAndReap();
  if (reader_.joinable()) reader_.join();
  if (stderrFd_ >= 0) ::close(stderrFd_);
}

// Reads stderr until the program has ended and the pipe holds nothing more. Programs the
// installer left running (wine's server) may keep the pipe open, so the end of the
// program, not the end of the pipe, ends the reading.
void ProgramRun::Read() {
  char buffer[4096];
  for (;;) {
    pollfd entry{stderrFd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 100);
    if (ready > 0) {
      const ssize_t n = ::read(stderrFd_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        stderr_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return;
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (ready == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      if (reaped_) return;
    }
  }
}

std::optional<int> ProgramRun::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        Reaped(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        KillAndReap();
        if (reader_.joinable()) reader_.join();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return 128 + WTERMSIG(status_);
}

bool ProgramRun::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  Reaped(status);
  return false;
}

std::string ProgramRun::Stderr() {
  std::lock_guard<std::mutex> hold(lock_);
  return stderr_;
}

namespace {

// The stderr lines "<prefix><tag>] <text>", as (tag, text) pairs in order.
std::vector<std::pair<std::string, std::string>> TaggedLines(const std::string& output, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t close = line.find("] ", prefix.size());
    if (close == std::string::npos) continue;
    found.emplace_back(line.substr(prefix.size(), close - prefix.size()), line.substr(close + 2));
  }
  return found;
}

}  // namespace

std::vector<LogLine> ParseLog(const std::string& output) {
  std::vector<LogLine> lines;
  for (auto& [level, text] : TaggedLines(output, "Kivrel Peskor Installer [")) lines.push_back({level, text});
  return lines;
}

std::vector<Box> ParseBoxes(const std::string& output) {
  std::vector<Box> boxes;
  for (auto& [caption, text] : TaggedLines(output, "MessageBox [")) boxes.push_back({caption, text});
  return boxes;
}

std::vector<std::string> LogTexts(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const LogLine& line : lines) texts.push_back(line.text);
  return texts;
}

std::vector<LogLine> ProgramRun::Log() { return ParseLog(Stderr()); }
std::vector<std::string> ProgramRun::LogTexts() { return e2e::LogTexts(Log()); }
std::vector<Box> ProgramRun::Boxes() { return ParseBoxes(Stderr()); }

std::vector<std::string> Texts(const std::vector<LogLine>& lines, const std::string& level) {
  std::vector<std::string> texts;
  for (const LogLine& line : lines)
    if (line.level == level) texts.push_back(line.text);
  return texts;
}

}  // namespace e2e
