#pragma once
// A real treskd for the benches that go through it: started on a socket under
// `root`, answered once before it counts as up, stopped with SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_util.hpp"
#include "tresk/ipc/client.hpp"

namespace tresk::bench {

struct Daemon {
  pid_t pid = -1;
  std::string socket;
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
};

inline bool start_daemon(const std::filesystem::path& root, Daemon& d) {
  d.socket = (root / "tresk.sock").string();
  std::vector<std::string> argv{TRESKD_BIN, "--socket", d.socket, "--audit-fsync", "on-rotate", "--idle-lock-secs", "0"};
  std::vector<std::string> env{"HOME=" + (root / "home").string(), "TRESK_LOG=error", "PATH=/usr/bin:/bin"};
  d.pid = spawn_quiet(argv, env, {STDOUT_FILENO});
  if (d.pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ipc::call_blocking(d.socket, proto::ipc::method::Status{})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tresk::bench
