#pragma once
// Tests that need two real processes (a lock held across fork, say): a child
// that runs a function, its exit code, and a pipe to step them in turn.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tresk::base::testing {

// True once `pid` has ended (gone, or a zombie nobody has reaped yet). The
// bound only keeps a broken build from hanging the suite; it is never a
// measure.
inline bool process_ended(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A one-way pipe for handing "go on" between processes, without timing.
class Signal {
 public:
  Signal() {
    if (::pipe(fds_.data()) != 0) std::abort();
  }
  ~Signal() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void send() {
    const char c = 1;
    if (::write(fds_[1], &c, 1) != 1) std::abort();
  }
  // Blocks until send() or until every writer has gone (false).
  bool wait() {
    char c = 0;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  std::array<int, 2> fds_{-1, -1};
};

// Runs `body` in a child process, which exits with its result.
inline pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's exit code, or 128 + the signal that ended it; -1 if it cannot be waited for.
inline int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tresk::base::testing
