// The daemon's request path against the cheapest server that speaks the
// same frames: a Unix-socket echo server in this process that answers each
// request with a body of the same size as treskd's `resolved` answer.
//
//   resolve_rtt        one client, one resolve at a time (connect, frame,
//                      dispatch, egress audit with --audit-fsync on-rotate,
//                      response), against one echo round trip
//   resolve_concurrent 20,000 resolves from 64 clients at once, total time
//
// Also the rate of resolves from 64 clients with --audit-fsync always, where
// concurrent egress entries share their flushes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_util.hpp"
#include "process_util.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/vault/vault.hpp"

extern char** environ;

namespace tresk::bench {
namespace {

namespace wire = proto::ipc;
using Clock = std::chrono::steady_clock;

constexpr int kRttRounds = 2000;
// About 312 exchanges for each of the kClients threads on average; the split is not fixed, since
// threads draw from a shared counter.
constexpr int kConcurrentTotal = 20000;
constexpr int kClients = 64;
constexpr int kFsyncTotal = 4000;
// Used to create the vault and again for the unlock of each daemon started on it, so all three
// uses have to agree.
constexpr std::string_view kPassphrase = "bench passphrase for the daemon";

// Returns a connected descriptor that the caller must close, or -1. The address starts zeroed and
// at most size - 1 path bytes are copied, so the path stays NUL-terminated.
int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A stream socket may take only part of the buffer, so this loops until all `n` bytes are
// accepted. MSG_NOSIGNAL turns a peer that has hung up into an error return instead of a SIGPIPE.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    // Zero means the peer closed its end, so a frame cut off midway counts as a failure and not as
    // a short read.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Reads a 4-byte big-endian length and then that many bytes. A zero length yields an empty string,
// which callers can tell apart from the nullopt of a broken connection.
std::optional<std::string> read_frame(int fd) {
  unsigned char h[4];
  if (!read_all(fd, reinterpret_cast<char*>(h), 4)) return std::nullopt;
  // Bytes 00 00 01 2C give 256 + 44 = 300. Widening to 32 bits before the shift keeps a first byte
  // of 0x80 or more from overflowing a signed int.
  const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  std::string body(n, '\0');
  if (n != 0 && !read_all(fd, body.data(), n)) return std::nullopt;
  return body;
}

// The inverse of read_frame: each cast keeps the low 8 bits of the shifted length, so a 300-byte
// body is prefixed with 00 00 01 2C.
std::string frame(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

// One exchange on a fresh connection, as every client does it.
std::optional<std::string> round_trip(const std::string& socket, const std::string& request_frame) {
  const int fd = connect_unix(socket);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  // When the send fails, `reply` stays empty, and control still reaches the close below.
  if (write_all(fd, request_frame.data(), request_frame.size())) reply = read_frame(fd);
  ::close(fd);
  return reply;
}

// Answers each connection's one frame with `reply`, on `threads` threads.
class EchoServer {
 public:
  // The reply is framed once here, so workers only send ready bytes. The socket is bound and
  // listening before the constructor returns, so clients can connect at once. The unlink clears a
  // leftover socket file, which would make bind fail.
  EchoServer(std::string path, std::string reply, int threads) : path_(std::move(path)), reply_(frame(reply)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 1024) != 0) std::abort();
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this] {
        for (;;) {
          // All workers block in accept on the same descriptor, and the kernel hands each
          // connection to one of them. `stop_` tells the shutdown in the destructor from a passing
          // accept error, which is retried.
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) {
            if (stop_) return;
            continue;
          }
          // The request is read in full but its content is ignored; a connection that closes
          // without a frame gets no answer.
          if (read_frame(c)) write_all(c, reply_.data(), reply_.size());
          ::close(c);
        }
      });
    }
  }
  // `stop_` must be set before the shutdown wakes the workers, or a woken worker would see it
  // false and go back to accept. The joins come before the members die because workers still use
  // `reply_` and `stop_`.
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    for (auto& w : workers_) w.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// Owns the child process: destruction sends SIGTERM and waits, so the process is gone once the
// object is.
struct Daemon {
  pid_t pid = -1;
  std::string socket;
  Daemon() = default;
  // Leaves -1 in the source so that its destructor does not kill the daemon that now belongs to
  // the new object.
  Daemon(Daemon&& o) noexcept : pid(std::exchange(o.pid, -1)), socket(std::move(o.socket)) {}
  Daemon(const Daemon&) = delete;
  ~Daemon() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
  // Peak resident set (VmHWM) in KiB.
  long peak_rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // "VmHWM:" is 6 characters long; atol skips the blanks after it and stops at the unit.
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
};

std::optional<Daemon> start_daemon(const std::filesystem::path& root, std::string fsync = "on-rotate") {
  Daemon d;
  d.socket = (root / "tresk.sock").string();
  const std::string home = "HOME=" + (root / "home").string();
  std::vector<std::string> argv;
  // TRESK_BENCH_TRESKD_PREFIX runs the daemon under a tool, e.g.
  // "/usr/bin/valgrind --tool=callgrind" to count its instructions.
  if (const char* prefix = std::getenv("TRESK_BENCH_TRESKD_PREFIX")) {
    // Splits on whitespace only, so quoting in the variable has no effect. With a prefix set, the
    // spawned pid is the tool's, and signals and memory figures apply to that process.
    std::istringstream words(prefix);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  for (std::string a : {std::string(TRESKD_BIN), std::string("--socket"), d.socket, std::string("--audit-fsync"), fsync,
                        std::string("--idle-lock-secs"), std::string("0")}) {
    argv.push_back(std::move(a));
  }
  std::vector<std::string> env{home, "TRESK_LOG=error", "PATH=/usr/bin:/bin"};
  d.pid = spawn_quiet(argv, env, {STDOUT_FILENO});
  if (d.pid < 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // A successful connect is the sign that the daemon is listening, polled every 20 ms for up to 60
  // s. On timeout the destructor of `d` stops the child.
  while (Clock::now() < deadline) {
    const int fd = connect_unix(d.socket);
    if (fd >= 0) {
      ::close(fd);
      return d;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Mean nanoseconds per exchange in the fastest of three repetitions, or 0 as soon as one exchange
// fails. A repetition taking 0.1 s gives 1e8 / 2000 = 50,000 ns.
double rtt_ns(const std::string& socket, const std::string& request) {
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRttRounds; ++i) {
      if (!round_trip(socket, request)) return 0;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRttRounds;
    best = rep == 0 ? ns : std::min(best, ns);
  }
  return best;
}

// Total time of `total` exchanges spread over kClients threads.
double concurrent_ns(const std::string& socket, const std::string& request, int total = kConcurrentTotal) {
  std::atomic<int> next{0}, failed{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // fetch_add returns the old value, so tickets 0 to total - 1 are each served once and faster
      // threads take more of them. Each thread stops on its first ticket past the end.
      while (next.fetch_add(1) < total) {
        if (!round_trip(socket, request)) failed.fetch_add(1);
      }
    });
  }
  for (auto& t : clients) t.join();
  // A single failed exchange voids the measurement, as a refused connection may cost far less time
  // than a served one.
  if (failed.load() != 0) return 0;
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Builds the frame once, outside the timed loops, so every exchange sends the same bytes, id
// included.
std::string request(const wire::Method& m) {
  base::SecretString text = wire::write_request("00000000-0000-4000-8000-00000000b001", m);
  return frame(std::string(text.view()));
}

}  // namespace
}  // namespace tresk::bench

int main() {
  using namespace tresk::bench;
  ::signal(SIGPIPE, SIG_IGN);
  // Declared first and so destroyed last, after the echo server and the daemon that keep their
  // sockets under it.
  TempDir tmp("tresk-bench-daemon");
  const auto root = tmp.path();
  const auto vault_path = root / "home" / ".tresk" / "vault.tresk";
  {
    // The block ends the lifetime of this Vault object before the daemon starts. The path lies
    // under the directory that start_daemon passes as HOME.
    auto v = tresk::vault::Vault::init(
        vault_path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPassphrase.data()), kPassphrase.size()));
    if (!v) return std::printf("vault init failed: %s\n", v.error().message().c_str()), 1;
    auto added = v->add("BENCH_API_KEY", tresk::vault::SecretKind::ApiKey, std::nullopt, std::nullopt,
                        tresk::base::to_secret_bytes("sk-bench-0123456789abcdef0123456789abcdef"));
    if (!added) return std::printf("vault add failed: %s\n", added.error().message().c_str()), 1;
  }
  auto daemon = start_daemon(root);
  if (!daemon) return std::printf("treskd did not start\n"), 1;

  auto unlocked = tresk::ipc::call_blocking(daemon->socket, wire::method::Unlock{.passphrase = tresk::base::SecretString(kPassphrase)});
  const std::string resolve = request(wire::method::Resolve{.name = "BENCH_API_KEY", .role = wire::CallerRole::Cli});
  auto sample = round_trip(daemon->socket, resolve);
  // A reply frame can also carry an error, so its text is checked for the ok status before it
  // serves as the echo server's answer.
  if (!unlocked || !sample || sample->find("\"status\":\"ok\"") == std::string::npos) {
    std::printf("resolve is not served by this treskd yet (unlock: %s; resolve: %s); no resolve ratios\n",
                unlocked ? "ok" : unlocked.error().message().c_str(), sample ? sample->c_str() : "no answer");
    return 0;
  }

  EchoServer echo((root / "echo.sock").string(), *sample, 8);
  const double ours_rtt = rtt_ns(daemon->socket, resolve);
  const double echo_rtt = rtt_ns(echo.path(), resolve);
  std::printf("resolve round trip: treskd %.1f us, echo %.1f us\n", ours_rtt / 1e3, echo_rtt / 1e3);

  const double ours_total = concurrent_ns(daemon->socket, resolve);
  const double echo_total = concurrent_ns(echo.path(), resolve);
  // 20,000 exchanges in 2e9 ns are 20,000 / 2 = 10,000 per second; a failed run, reported as 0,
  // prints 0 instead of dividing by it.
  std::printf("resolve_concurrent_rate resolves_per_s=%.0f\n", ours_total > 0 ? kConcurrentTotal / (ours_total / 1e9) : 0);
  // Has to be read while the daemon runs, because its /proc entry goes away with the process.
  std::printf("treskd_peak_rss kib=%ld\n", daemon->peak_rss_kib());

  // The same daemon flushing every audit entry: one writer of the log at a
  // time, so the first one stops before the second starts.
  daemon.reset();
  if (auto synced = start_daemon(root, "always")) {
    // This is a new process, so it needs its own unlock; the framed `resolve` from above is reused
    // as it is.
    auto again = tresk::ipc::call_blocking(synced->socket, wire::method::Unlock{.passphrase = tresk::base::SecretString(kPassphrase)});
    const double synced_total = again ? concurrent_ns(synced->socket, resolve, kFsyncTotal) : 0;
    std::printf("resolve_concurrent_fsync_rate resolves_per_s=%.0f\n",
                synced_total > 0 ? kFsyncTotal / (synced_total / 1e9) : 0);
  }
  print_ratio("resolve_rtt", ours_rtt, echo_rtt);
  print_ratio("resolve_concurrent", ours_total, echo_total);
  return 0;
}
