#pragma once
// End-to-end support: a real treskd in a throw-away HOME with its socket in
// a temp dir, driven through the IPC client or raw frames.
//
//   TestDaemon d;                        // nothing runs yet
//   ASSERT_TRUE(d.start({"--idle-lock-secs", "5"}));
//   auto status = d.call(proto::ipc::method::Status{});
//   EXPECT_EQ(d.stop(), 0);              // SIGTERM, then the exit status
//
// Every wait polls with a generous deadline; nothing sleeps a fixed time.
// The binary comes from TRESKD_BIN, which the e2e CMake pattern defines.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tresk/ipc/client.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

extern char** environ;

namespace tresk::testing::e2e {

#ifndef TRESKD_BIN
#error "TRESKD_BIN must name the treskd binary"
#endif
inline constexpr const char* kTreskdBin = TRESKD_BIN;
#ifdef TRESKD_E2E_CLIENT
// A bare framed client (daemon/raw_client.cpp) to run under another uid.
inline constexpr const char* kRawClientBin = TRESKD_E2E_CLIENT;
#endif

inline constexpr auto kStartDeadline = std::chrono::seconds(60);
inline constexpr auto kStopDeadline = std::chrono::seconds(60);

// What the end-to-end tests of the daemon's methods share.
namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::CallerRole;
inline constexpr std::string_view kPassphrase = "correct horse battery staple";

// Polls `done` every 20 ms until it holds or `deadline` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A frame as the daemon reads it: 4-byte big-endian length, then the body.
inline std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(body);
  return out;
}

// A connected Unix stream socket, or -1.
inline int connect_unix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) {
    ::close(fd);
    return -1;
  }
  std::copy(p.begin(), p.end(), addr.sun_path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A daemon socket at `path` that takes connections and never answers;
// closed when it goes.
class SilentDaemon {
 public:
  explicit SilentDaemon(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (fd_ < 0 || p.size() >= sizeof(addr.sun_path)) std::abort();
    std::copy(p.begin(), p.end(), addr.sun_path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) std::abort();
  }
  SilentDaemon(const SilentDaemon&) = delete;
  SilentDaemon& operator=(const SilentDaemon&) = delete;
  ~SilentDaemon() { ::close(fd_); }

 private:
  int fd_ = -1;
};

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one response frame body; nothing when the daemon closes first.
inline std::optional<std::string> read_frame(int fd) {
  auto read_exact = [fd](char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  };
  unsigned char head[4];
  if (!read_exact(reinterpret_cast<char*>(head), 4)) return std::nullopt;
  const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  std::string body(n, '\0');
  if (n != 0 && !read_exact(body.data(), n)) return std::nullopt;
  return body;
}

// Sends `bytes` as they are (a frame or anything else) and reads the one
// response frame; nothing when the connection closes unanswered.
inline std::optional<std::string> raw_exchange(const std::filesystem::path& socket, std::string_view bytes) {
  const int fd = connect_unix(socket);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // Our side ends after the bytes, so a truncated frame reads as one.
  if (write_all(fd, bytes) && ::shutdown(fd, SHUT_WR) == 0) out = read_frame(fd);
  ::close(fd);
  return out;
}

// A request body with a fresh-enough id for hand-written methods.
inline std::string request_json(std::string_view method_object, std::uint32_t version = 13,
                                std::string_view id = "00000000-0000-4000-8000-000000000001") {
  return "{\"id\":\"" + std::string(id) + "\",\"protocol_version\":" + std::to_string(version) +
         ",\"method\":" + std::string(method_object) + "}";
}

// A child process started with posix_spawn: argv, environment, output files.
struct Process {
  pid_t pid = -1;
  std::optional<int> status;  // exit status; 128 + signal when killed

  static std::optional<Process> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env,
                                      const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    return Process{pid, std::nullopt};
  }

  // Whether it has exited (reaping it); the status is kept.
  bool exited() {
    if (status) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }

  std::optional<int> wait(std::chrono::steady_clock::duration deadline) {
    if (!eventually([this] { return exited(); }, deadline)) return std::nullopt;
    return status;
  }

  void kill_now() {
    if (pid > 0 && !exited()) {
      ::kill(pid, SIGKILL);
      wait(std::chrono::seconds(30));
    }
  }
};

struct RunResult {
  int status = -1;  // -1: did not end within the deadline (killed)
  std::string out;
  std::string err;
};

struct DaemonOptions {
  // Extra environment (overrides the defaults; an empty value is set as
  // empty). TRESK_LOG defaults to "debug" so tests can wait for lines.
  std::map<std::string, std::string> env;
  // Variables to leave out of the default environment entirely.
  std::vector<std::string> unset;
  // Prepended to the command line (e.g. setpriv to run as another user).
  std::vector<std::string> prefix;
  // Add --socket <socket_path()> unless the arguments name one.
  bool pass_socket = true;
};

class TestDaemon {
 public:
  using Options = DaemonOptions;

  TestDaemon() {
    char tmpl[] = "/tmp/treskd-e2e-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    root_ = made;
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::create_directories(socket_dir());
    ::chmod(runtime_dir().c_str(), 0700);
  }
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;
  ~TestDaemon() {
    kill_all();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // ---- paths ---------------------------------------------------------------
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path socket_dir() const { return root_ / "sock"; }
  std::filesystem::path socket_path() const { return socket_dir() / "tresk.sock"; }
  std::filesystem::path state_dir() const { return home() / ".tresk"; }
  std::filesystem::path vault_path() const { return state_dir() / "vault.tresk"; }
  std::filesystem::path audit_log_path() const { return state_dir() / "audit.log"; }
  std::filesystem::path log_path() const { return root_ / "treskd.log"; }
  std::filesystem::path out_path() const { return root_ / "treskd.out"; }

  // The environment every start gets: a clean HOME and XDG set, nothing of
  // the caller's own TRESK_* variables.
  std::map<std::string, std::string> base_env() const {
    std::map<std::string, std::string> env{
        {"HOME", home().string()},
        {"XDG_RUNTIME_DIR", runtime_dir().string()},
        {"XDG_CONFIG_HOME", (home() / ".config").string()},
        {"XDG_DATA_HOME", (home() / ".local/share").string()},
        {"XDG_STATE_HOME", (home() / ".local/state").string()},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"TRESK_LOG", "debug"},
        {"NO_COLOR", "1"},
        {"USER", "tresk-e2e"},
        // Tests talk to loopback only: a breach check goes to a closed port.
        {"TRESK_BREACH_RANGE_URL", "https://127.0.0.1:1"},
    };
    return env;
  }

  // ---- lifecycle -----------------------------------------------------------

  // Starts treskd and waits until its socket (socket_path(), or the one a
  // --socket argument names) answers. False when it exited
  // first or did not answer in time (the log says why).
  bool start(std::vector<std::string> args = {}, Options options = {}) {
    if (!launch(std::move(args), std::move(options))) return false;
    return wait_ready();
  }

  // Starts treskd without waiting for the socket.
  bool launch(std::vector<std::string> args = {}, Options options = {}) {
    std::vector<std::string> argv = options.prefix;
    argv.push_back(kTreskdBin);
    bool has_socket = false;
    active_socket_ = socket_path();
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--socket" && i + 1 < args.size()) active_socket_ = args[i + 1];
      if (args[i].starts_with("--socket=")) active_socket_ = args[i].substr(9);
      has_socket = has_socket || args[i] == "--socket" || args[i].starts_with("--socket=");
    }
    for (auto& a : args) argv.push_back(std::move(a));
    if (options.pass_socket && !has_socket) {
      argv.push_back("--socket");
      argv.push_back(socket_path().string());
    }
    auto env = base_env();
    for (const auto& name : options.unset) env.erase(name);
    for (auto& [k, v] : options.env) env[k] = v;
    auto p = Process::spawn(argv, env, out_path(), log_path());
    if (!p) return false;
    main_ = *p;
    return true;
  }

  bool wait_ready(std::chrono::steady_clock::duration deadline = kStartDeadline) {
    return eventually(
        [this] {
          if (main_ && main_->exited()) return true;
          const int fd = connect_unix(active_socket_);
          if (fd < 0) return false;
          ::close(fd);
          return true;
        },
        deadline) &&
           main_ && !main_->exited();
  }

  bool running() { return main_ && !main_->exited(); }
  pid_t pid() const { return main_ ? main_->pid : -1; }

  // Sends `sig` and returns the exit status (128 + signal when it died of
  // one, -1 when it did not end in time and was killed).
  int stop(int sig = SIGTERM) {
    if (!main_) return -1;
    if (!main_->exited()) ::kill(main_->pid, sig);
    auto status = main_->wait(kStopDeadline);
    if (!status) {
      main_->kill_now();
      return -1;
    }
    return *status;
  }

  // Waits for a daemon that ends on its own (a second instance, a usage
  // error); -1 when it did not.
  int wait_exit(std::chrono::steady_clock::duration deadline = kStopDeadline) {
    if (!main_) return -1;
    auto status = main_->wait(deadline);
    return status ? *status : -1;
  }

  // Runs another treskd to its end (help, version, usage errors, a second
  // instance) in this daemon's environment; it is killed after `deadline`.
  RunResult run_to_exit(std::vector<std::string> args, Options options = {},
                        std::chrono::steady_clock::duration deadline = kStopDeadline) {
    const auto n = std::to_string(++runs_);
    const auto out = root_ / ("run-" + n + ".out"), err = root_ / ("run-" + n + ".err");
    std::vector<std::string> argv = options.prefix;
    argv.push_back(kTreskdBin);
    bool has_socket = false;
    for (const auto& a : args) has_socket = has_socket || a == "--socket" || a.starts_with("--socket=");
    for (auto& a : args) argv.push_back(std::move(a));
    if (options.pass_socket && !has_socket) {
      argv.push_back("--socket");
      argv.push_back(socket_path().string());
    }
    auto env = base_env();
    for (const auto& name : options.unset) env.erase(name);
    for (auto& [k, v] : options.env) env[k] = v;
    RunResult r;
    auto p = Process::spawn(argv, env, out, err);
    if (!p) return r;
    auto status = p->wait(deadline);
    if (!status) p->kill_now();
    r.status = status.value_or(-1);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
  }

  // ---- requests ------------------------------------------------------------

  std::expected<proto::ipc::ResponseBody, ipc::IpcError> call(proto::ipc::Method method) {
    return ipc::call_blocking(socket_path().string(), std::move(method));
  }

  // One raw exchange on the socket; nothing when the daemon closed it
  // without an answer.
  std::optional<std::string> raw(std::string_view bytes) { return raw_exchange(socket_path(), bytes); }
  std::optional<std::string> raw_request(std::string_view method_object, std::uint32_t version = 13) {
    return raw(frame(request_json(method_object, version)));
  }

  // ---- the daemon's log ----------------------------------------------------

  std::string log() const { return read_text(log_path()); }
  std::size_t log_count(std::string_view needle) const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
  }
  bool wait_for_log(std::string_view needle, std::size_t count = 1,
                    std::chrono::steady_clock::duration deadline = std::chrono::seconds(60)) const {
    return eventually([&] { return log_count(needle) >= count; }, deadline);
  }

 private:
  void kill_all() {
    if (main_) main_->kill_now();
  }

  std::filesystem::path root_;
  std::filesystem::path active_socket_;  // where the started daemon listens
  std::optional<Process> main_;
  int runs_ = 0;
};

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace tresk::testing::e2e
