// `tresk get NAME --force-stdout` and `tresk list` against a daemon, each next
// to a minimal C client (mini_request.c) sending the same request: 200 runs
// of `get` inside a pseudo-terminal (the guard wants a controlling terminal),
// and `list` on a 1,000-secret vault. Process start is in both sides, so the
// ratios show what the tool adds to the bare exchange. The daemon is an
// in-process responder that answers the way treskd does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
namespace ipc = tresk::proto::ipc;
constexpr int kRuns = 200;
constexpr int kRounds = 3;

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

ipc::ResponseBody list_of(int count) {
  ipc::result::List list;
  for (int i = 0; i < count; ++i) {
    tresk::proto::SecretMeta meta;
    meta.name = "SECRET_" + std::to_string(i);
    meta.kind = tresk::proto::SecretKind::ApiKey;
    meta.scope = "project-" + std::to_string(i % 17);
    meta.purpose = "the credential number " + std::to_string(i);
    meta.created_at = "2025-01-02T03:04:05Z";
    meta.tags = {"ci", "prod"};
    list.secrets.push_back(std::move(meta));
  }
  return list;
}

// Answers `resolve` and `list` on `socket`, one request per connection.
class Responder {
 public:
  explicit Responder(const fs::path& socket) : list_(list_of(1000)) {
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
    auto request = ipc::read_request(body);
    if (!request) return;
    ipc::ResponseBody result = std::holds_alternative<ipc::method::List>(request->method)
                                   ? list_
                                   : ipc::ResponseBody{ipc::result::Resolved{
                                         tresk::base::SecretString(tresk::base::base64_encode("sk_live_0123456789")),
                                         std::nullopt, std::nullopt}};
    const ipc::Response response{request->id, ipc::Outcome{std::move(result)}};
    const auto text = ipc::write_response(response);
    const std::size_t n = text.size();
    unsigned char out[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    if (full(c, out, 4, true)) full(c, const_cast<char*>(text.data()), n, true);
  }

  ipc::ResponseBody list_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One run with standard output to /dev/null; with `pty`, in a session whose
// controlling terminal is a fresh pseudo-terminal.
bool run_once(const std::vector<std::string>& args, const std::vector<std::string>& env, bool pty) {
  int master = -1, slave = -1;
  if (pty && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (pty) {
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pty) ::close(slave);
  int status = 0;
  const bool ok = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (pty) ::close(master);
  return ok;
}

double batch(const std::vector<std::string>& args, const std::vector<std::string>& env, bool pty, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns && ok; ++i) ok = run_once(args, env, pty);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string request_text(const ipc::Method& method) {
  return std::string(ipc::write_request("6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10", method).view());
}

struct Pair {
  double ours = 1e9;
  double reference = 1e9;
};

Pair compare(const std::vector<std::string>& ours, const std::vector<std::string>& reference,
             const std::vector<std::string>& env, bool pty, bool& ok) {
  Pair best;
  for (int round = 0; round < kRounds && ok; ++round) {
    best.ours = std::min(best.ours, batch(ours, env, pty, ok));
    best.reference = std::min(best.reference, batch(reference, env, pty, ok));
  }
  return best;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};
  auto responder = std::make_unique<Responder>(socket);

  ipc::method::Resolve resolve;
  resolve.name = "STRIPE_KEY";
  resolve.role = ipc::CallerRole::Cli;
  ipc::method::List list;
  list.role = ipc::CallerRole::Cli;
  const std::string resolve_text = request_text(resolve);
  const std::string list_text = request_text(list);

  bool ok = true;
  const Pair get = compare({TRESK_BIN, "get", "STRIPE_KEY", "--force-stdout"},
                           {MINI_REQUEST_BIN, socket.string(), resolve_text}, env, true, ok);
  const Pair lst = compare({TRESK_BIN, "list"}, {MINI_REQUEST_BIN, socket.string(), list_text}, env, false, ok);
  responder.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "cli_get / cli_list_1000: a run failed\n");
    return 1;
  }
  std::printf("daemon: in-process responder\n");
  std::printf("tresk get x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, get.ours * 1e3, kRuns, get.reference * 1e3);
  std::printf("cli_get ratio=%.2f (ours/reference, lower is better)\n", get.ours / get.reference);
  std::printf("tresk list (1000) x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, lst.ours * 1e3, kRuns,
              lst.reference * 1e3);
  std::printf("cli_list_1000 ratio=%.2f (ours/reference, lower is better)\n", lst.ours / lst.reference);
  return 0;
}
