#pragma once
// End-to-end support for the `tresk` program: a temporary HOME, runs of the
// real binary with chosen arguments, environment and standard input, a
// pseudo-terminal session for the prompts and a real treskd for the test
// (scripted_daemon.hpp has a stand-in for tests of the client paths).
//
// Waits poll with generous deadlines; nothing sleeps a fixed time to make a
// test pass.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drain_pipes.hpp"
#include "tresk/base/json.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

extern char** environ;

namespace tresk::cli::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::ErrorCode;
using proto::ipc::Method;
using proto::ipc::ResponseBody;

// The method as JSON, for assertions on what a command sent.
inline std::string json_of(const Method& method) { return base::json::to_json(method); }

inline constexpr auto kDeadline = std::chrono::seconds(30);

inline bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls `done` until it holds or the deadline passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A fresh directory used as HOME (short, under /tmp, so that socket paths
// inside it fit the kernel's limit); removed with everything in it.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/tresk-e2e-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    dir_ = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path tresk_dir() const { return dir_ / ".tresk"; }
  fs::path vault() const { return tresk_dir() / "vault.tresk"; }
  fs::path socket() const { return tresk_dir() / "tresk.sock"; }
  fs::path pid_file() const { return tresk_dir() / "tresk.pid"; }
  fs::path log_file() const { return tresk_dir() / "tresk.log"; }

  // The whole environment of a run: HOME, a PATH, no XDG_RUNTIME_DIR (so the
  // socket is ~/.tresk/tresk.sock), then `extra` ("NAME=value"; a later
  // entry wins).
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> out{"HOME=" + dir_.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "USER=tester"};
    for (const auto& entry : extra) {
      const std::string key = entry.substr(0, entry.find('=') + 1);
      std::erase_if(out, [&](const std::string& e) { return e.starts_with(key); });
      out.push_back(entry);
    }
    return out;
  }

 private:
  fs::path dir_;
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;        // added to TempHome::env
  std::optional<std::string> input;    // standard input; absent: /dev/null
  bool no_terminal = true;             // a session of its own: no controlling terminal
  std::string program = TRESK_BIN;
};

inline std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

inline int decode_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end and captures both streams.
inline Result run(const TempHome& home, std::vector<std::string> args, const RunOptions& options = {}) {
  int out[2], err[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // A program may end without reading its input: the write below then fails
  // with EPIPE instead of killing the test. The child gets SIGPIPE back.
  static const bool pipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)pipe_ignored;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.no_terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  std::vector<std::string> argv_s{options.program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = home.env(options.env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  pid_t pid = 0;
  if (::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  if (options.input) {
    const std::string& text = *options.input;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(in[1]);
  Result r;
  drain_pipes(out[0], err[0], r.out, r.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = decode_status(status);
  return r;
}

struct BelowOptions {
  std::vector<std::string> env;  // added to TempHome::env
  bool through_shell = false;    // a shell between the parent and tresk, the way an agent runs a command
  bool no_terminal = false;      // a session of its own: no controlling terminal
};

// Runs tresk below a process whose executable is `parent_exe` (a copy of
// `sleep` named like an agent), which sleeps until the test kills it. Only
// the output is kept.
inline Result run_below(const fs::path& parent_exe, const TempHome& home, std::vector<std::string> args,
                        const BelowOptions& options = {}) {
  int out[2], err[2], gate[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(gate, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv_s;
  if (options.through_shell) argv_s = {"/bin/sh", "-c", "\"$@\"; status=$?; exit $status", "sh"};
  argv_s.push_back(TRESK_BIN);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = home.env(options.env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  const std::string exe = parent_exe.string();
  const std::string name = parent_exe.filename().string();
  const pid_t parent = ::fork();
  if (parent < 0) std::abort();
  if (parent == 0) {
    const pid_t tool = ::fork();
    if (tool == 0) {
      // Goes on once the parent has become the agent: its exec closes the gate.
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      if (options.no_terminal) ::setsid();
      ::execve(argv_s[0].c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::execl(exe.c_str(), name.c_str(), "300", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(gate[0]);
  ::close(gate[1]);
  Result r;
  drain_pipes(out[0], err[0], r.out, r.err, true);
  ::kill(parent, SIGKILL);
  int s = 0;
  ::waitpid(parent, &s, 0);
  return r;
}

// `tresk` on a pseudo-terminal that is its controlling terminal, standard
// input and output. The test keeps the terminal's other end open, so it can
// read the terminal's modes after the program has gone.
class PtySession {
 public:
  PtySession(const TempHome& home, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv_s{TRESK_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = home.env(env);
    auto argv = c_strings(argv_s);
    auto envp = c_strings(env_s);
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, STDIN_FILENO);
      ::dup2(slave_, STDOUT_FILENO);
      ::dup2(slave_, STDERR_FILENO);
      ::execve(TRESK_BIN, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int s = 0;
      ::waitpid(pid_, &s, 0);
    }
    ::close(master_);
    ::close(slave_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads what the program wrote until `text` shows up; false at the deadline.
  bool expect(std::string_view text) {
    const auto end = Clock::now() + kDeadline;
    while (transcript_.find(text, seen_) == std::string::npos) {
      if (Clock::now() >= end) return false;
      pump(50);
    }
    seen_ = transcript_.find(text, seen_) + text.size();
    return true;
  }

  // Waits until the program waits for input with echo off.
  bool echo_turned_off() {
    return eventually([&] { return !echo_on(); });
  }

  void send(std::string_view text) {
    [[maybe_unused]] auto n = ::write(master_, text.data(), text.size());
  }

  // Waits for the program to end, reading the rest of its output.
  int wait() {
    const auto end = Clock::now() + kDeadline;
    while (!status_ && Clock::now() < end) {
      pump(20);
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = decode_status(s);
    }
    while (pump(0)) {
    }
    return status_.value_or(-1);
  }

  bool echo_on() const {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return false;
    return (t.c_lflag & ECHO) != 0;
  }

  const std::string& transcript() const { return transcript_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there within `timeout_ms`; false when nothing came.
  bool pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    transcript_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string transcript_;
  std::size_t seen_ = 0;
};

// A long-running process that is not a treskd (a stand-in for a pid the
// kernel handed to some other program); killed when the test ends.
class Bystander {
 public:
  Bystander() {
    std::vector<std::string> argv_s{"/bin/sleep", "300"};
    auto argv = c_strings(argv_s);
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  }
  ~Bystander() {
    ::kill(pid_, SIGKILL);
    int s = 0;
    ::waitpid(pid_, &s, 0);
  }
  pid_t pid() const { return pid_; }
  bool alive() const {
    int s = 0;
    return ::waitpid(pid_, &s, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

#ifdef TRESKD_BIN
// The real daemon, started by the test on the temporary HOME's socket and
// stopped (SIGTERM, then SIGKILL after the deadline) at the end.
class RealDaemon {
 public:
  explicit RealDaemon(const TempHome& home, const std::vector<std::string>& env = {}) : socket_(home.socket()) {
    fs::create_directories(home.tresk_dir());
    std::vector<std::string> argv_s{TRESKD_BIN, "--foreground", "--socket", socket_.string(), "--idle-lock-secs", "0"};
    // Tests talk to loopback only: unless a test names its own range
    // service, a breach check goes to a closed local port.
    std::vector<std::string> with_env{"TRESK_BREACH_RANGE_URL=https://127.0.0.1:1"};
    with_env.insert(with_env.end(), env.begin(), env.end());
    std::vector<std::string> env_s = home.env(with_env);
    auto argv = c_strings(argv_s);
    auto envp = c_strings(env_s);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home.dir() / "treskd-test.log").string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (::posix_spawn(&pid_, TRESKD_BIN, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ready_ = eventually([&] { return fs::exists(socket_); });
  }
  ~RealDaemon() {
    ::kill(pid_, SIGTERM);
    if (!eventually([&] {
          int s = 0;
          return ::waitpid(pid_, &s, WNOHANG) == pid_;
        })) {
      ::kill(pid_, SIGKILL);
      int s = 0;
      ::waitpid(pid_, &s, 0);
    }
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
#endif

}  // namespace tresk::cli::e2e
