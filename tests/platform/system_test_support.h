// Helpers of the layer's tests that run against the real system: temporary folders,
// child processes, files another process writes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace platform_test {

// A fresh folder, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/kp-shell-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Folder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs `body` in a child process; its result is the child's exit status.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool WaitFor(const std::string& path) {
  using namespace std::chrono_literals;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Who a child process of IdentityChild runs as.
enum class Identity {
  Root,           // euid 0: root itself, or when the tests run as another user, the root of a user namespace
  Unprivileged,   // a user who is not root: nobody when the tests run as root, else that user
  NamespaceRoot,  // an unprivileged user who is root of a user namespace of its own
};

inline const char* IdentityName(Identity identity) {
  switch (identity) {
    case Identity::Root: return "Root";
    case Identity::Unprivileged: return "Unprivileged";
    case Identity::NamespaceRoot: return "NamespaceRoot";
  }
  return "?";
}

// The unprivileged user's uid and gid: nobody's (65534 without a passwd entry) when the
// tests run as root, else the tests' own.
inline uid_t UnprivilegedUid() {
  if (::geteuid() != 0) return ::geteuid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}
inline gid_t UnprivilegedGid() {
  if (::geteuid() != 0) return ::getegid();
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_gid : 65534;
}

// Runs `body` in a child process that has become `identity`, in `folder`, a new folder
// that the child's user owns (made here). Returns what `body` returned, or nullopt with
// the reason in `unavailable` when the child could not become `identity` (no user
// namespaces).
inline std::optional<std::string> IdentityChild(Identity identity, const std::string& folder,
                                                const std::function<std::string(const std::string&)>& body,
                                                std::string& unavailable) {
  const bool root = ::geteuid() == 0;
  const bool drop = root && identity != Identity::Root;
  const bool ownNamespace = identity == Identity::NamespaceRoot || (identity == Identity::Root && !root);
  const uid_t uid = UnprivilegedUid();
  const gid_t gid = UnprivilegedGid();
  if (::mkdir(folder.c_str(), 0700) != 0 || (drop && ::chown(folder.c_str(), uid, gid) != 0)) {
    unavailable = "cannot make " + folder;
    return std::nullopt;
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    unavailable = "no pipe";
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const auto say = [&](const std::string& text) {
      if (::write(pipeFds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(2);
    };
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() != uid)) {
      say("!cannot become uid " + std::to_string(uid));
      ::_exit(1);
    }
    // Changing the uid made the process undumpable, which leaves its /proc files to root:
    // the user could not write its own namespace's maps.
    if (drop) ::prctl(PR_SET_DUMPABLE, 1);
    if (ownNamespace) {
      const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return written;
      };
      const uid_t outerUid = ::geteuid();
      const gid_t outerGid = ::getegid();
      if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/uid_map", "0 " + std::to_string(outerUid) + " 1") ||
          !put("/proc/self/setgroups", "deny") || !put("/proc/self/gid_map", "0 " + std::to_string(outerGid) + " 1") ||
          ::geteuid() != 0) {
        say("!no user namespace for uid " + std::to_string(outerUid));
        ::_exit(1);
      }
    }
    say(body(folder));
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    unavailable = said.empty() ? "the child failed" : said.substr(1);
    return std::nullopt;
  }
  return said;
}

// IdentityChild in "child" inside a new folder below /tmp that everyone may enter, so that
// an unprivileged child reaches its own folder; the folder goes afterwards.
inline std::optional<std::string> IdentityChildInNewFolder(Identity identity,
                                                           const std::function<std::string(const std::string&)>& body,
                                                           std::string& unavailable) {
  char pattern[] = "/tmp/kp-identity-test-XXXXXX";
  if (!::mkdtemp(pattern)) {
    unavailable = "cannot make a folder in /tmp";
    return std::nullopt;
  }
  const std::string folder = pattern;
  ::chmod(folder.c_str(), 0755);
  std::optional<std::string> said = IdentityChild(identity, folder + "/child", body, unavailable);
  std::system(("rm -rf '" + folder + "'").c_str());
  return said;
}

}  // namespace platform_test
