// `tresk status` against a running daemon: 200 runs of the real program
// against 200 runs of a minimal C client (mini_status.c) that connects,
// sends the same `status` frame and reads the answer. Process start is in
// both, so the ratio shows what the tool adds to the bare exchange. The
// daemon is a real treskd when one is built, else a responder in this
// process that answers `status` the way treskd does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 200;
constexpr int kRounds = 5;

bool run_once(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double batch(const std::vector<std::string>& args, const std::vector<std::string>& env, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns && ok; ++i) ok = run_once(args, env);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool full(int fd, void* buf, std::size_t len, bool writing) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = writing ? ::write(fd, static_cast<char*>(buf) + done, len - done)
                              : ::read(fd, static_cast<char*>(buf) + done, len - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers `status` on `socket` until stopped, one request per connection.
class Responder {
 public:
  explicit Responder(const fs::path& socket) {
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
  static void serve(int c) {
    unsigned char head[4];
    if (!full(c, head, 4, false)) return;
    const std::size_t len = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                            head[3];
    std::string body(len, '\0');
    if (!full(c, body.data(), len, false)) return;
    auto request = tresk::proto::ipc::read_request(body);
    if (!request) return;
    const tresk::proto::ipc::Response response{
        request->id, tresk::proto::ipc::Outcome{tresk::proto::ipc::ResponseBody{tresk::proto::ipc::result::Status{
                         .protocol_version = 13, .unlocked = false, .vault_path = "/bench/vault.tresk"}}}};
    const auto text = tresk::proto::ipc::write_response(response);
    const std::size_t n = text.size();
    unsigned char out[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    if (full(c, out, 4, true)) full(c, const_cast<char*>(text.data()), n, true);
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};

  pid_t daemon = -1;
  std::unique_ptr<Responder> responder;
#ifdef TRESKD_BIN
  {
    std::vector<std::string> args{TRESKD_BIN, "--foreground", "--socket", socket.string(), "--idle-lock-secs", "0"};
    std::vector<std::string> e = env;
    std::vector<char*> argv, envp;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&daemon, TRESKD_BIN, &actions, nullptr, argv.data(), envp.data()) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
  }
  std::printf("daemon: treskd\n");
#else
  responder = std::make_unique<Responder>(socket);
  std::printf("daemon: in-process status responder (no treskd in this build)\n");
#endif
  bool ok = false;
  for (int i = 0; i < 1000 && !ok; ++i) {
    ok = run_once({MINI_STATUS_BIN, socket.string()}, env);
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double best_ours = 1e9, best_ref = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    best_ours = std::min(best_ours, batch({TRESK_BIN, "status"}, env, ok));
    best_ref = std::min(best_ref, batch({MINI_STATUS_BIN, socket.string()}, env, ok));
  }
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    int status = 0;
    ::waitpid(daemon, &status, 0);
  }
  responder.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "cli_status: a run failed\n");
    return 1;
  }
  std::printf("tresk status x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, best_ours * 1e3, kRuns, best_ref * 1e3);
  std::printf("cli_status ratio=%.2f (ours/reference, lower is better)\n", best_ours / best_ref);
  return 0;
}
