// Runs a program as a child process, as a user would start it, and reads back what it
// wrote to stderr: the installer's log lines and (headless) its message boxes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct LogLine {
  std::string level;  // "INFO" or "ERROR"
  std::string text;
};

struct Box {
  std::string caption;
  std::string text;
};

class ProgramRun {
 public:
  // argv[0] is the program's path. `environment` holds "NAME=value" entries that replace
  // or add to this process's environment; an entry "NAME" alone removes NAME.
  ProgramRun(std::vector<std::string> argv, std::vector<std::string> environment);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit code, or nothing when the program still ran after `timeout` (it is then
  // killed, and the test has failed).
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // True while the program has not ended (never waits).
  bool Running();

  std::string Stderr();
  std::vector<LogLine> Log();
  std::vector<std::string> LogTexts();
  std::vector<Box> Boxes();

 private:
  void Read();
  // Records the child's wait status as reaped.
  void Reaped(int status);
  // Kills the child's process group and reaps the child.
  void KillAndReap();

  pid_t pid_ = -1;
  int stderrFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::string stderr_;
};

// The log lines ("Kivrel Peskor Installer [LEVEL] text") and the boxes
// ("MessageBox [caption] text") in a program's output, in order.
std::vector<LogLine> ParseLog(const std::string& output);
std::vector<Box> ParseBoxes(const std::string& output);
std::vector<std::string> LogTexts(const std::vector<LogLine>& lines);

// The texts of the log lines that carry `level`.
std::vector<std::string> Texts(const std::vector<LogLine>& lines, const std::string& level);

}  // namespace e2e
