#pragma once
// Running programs, timing them, and a framed in-process responder: what the
// command-line benches share.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::bench {

// Null-terminated pointers into `strings`, which must outlive them.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct RunOptions {
  bool new_session = false;
  // A fresh pseudo-terminal as controlling terminal and standard input.
  bool pty = false;
};

// One run through fork and exec with standard output and error to /dev/null;
// true when it exits 0.
inline bool run_quiet(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      RunOptions options = {}) {
  int master = -1, slave = -1;
  if (options.pty && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv = c_strings(a), envp = c_strings(e);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.new_session) ::setsid();
    if (options.pty) {
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.pty) ::close(slave);
  int status = 0;
  const bool ok = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (options.pty) ::close(master);
  return ok;
}

// Starts `args` through posix_spawn with each descriptor of `quiet` opened on
// /dev/null; -1 when it could not start.
inline pid_t spawn_quiet(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         std::initializer_list<int> quiet) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv = c_strings(a), envp = c_strings(e);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : quiet) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Seconds `f` takes on the steady clock.
inline double elapsed_seconds(auto&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads (or writes) all `len` bytes; false on end of file or error.
inline bool full(int fd, void* buf, std::size_t len, bool writing) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = writing ? ::write(fd, static_cast<char*>(buf) + done, len - done)
                              : ::read(fd, static_cast<char*>(buf) + done, len - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers framed requests on `socket` through `answer` until destroyed, one
// request per connection, so the benches need no treskd.
class Responder {
 public:
  using Answer = std::function<proto::ipc::ResponseBody(const proto::ipc::Request&)>;

  Responder(const std::filesystem::path& socket, Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) std::abort();
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        serve(c);
        ::close(c);
      }
    });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  void serve(int c) {
    unsigned char head[4];
    if (!full(c, head, 4, false)) return;
    const std::size_t len = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                            head[3];
    std::string body(len, '\0');
    if (!full(c, body.data(), len, false)) return;
    auto request = proto::ipc::read_request(body);
    if (!request) return;
    const proto::ipc::Response response{request->id, proto::ipc::Outcome{answer_(*request)}};
    const auto text = proto::ipc::write_response(response);
    const std::size_t n = text.size();
    unsigned char out[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    if (full(c, out, 4, true)) full(c, const_cast<char*>(text.data()), n, true);
  }

  Answer answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tresk::bench
