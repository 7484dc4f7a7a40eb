#include "tresk/ipc/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <string>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "tresk/base/json_document.hpp"
#include "tresk/ipc/connect.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/ipc/socket_path.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace tresk::ipc {
namespace {

// A process that made itself non-dumpable (it holds values) hides
// /proc/<pid>/exe and /proc/<pid>/cwd from the daemon, which identifies its
// peers by them. From connecting until the daemon's answer is there to be
// read it is made dumpable again (its core limit stays zero), then
// non-dumpable as before, so no reply is ever read while it is dumpable;
// nested and concurrent exchanges share the one window.
class PeerCheckWindow {
 public:
  static void open() {
    std::lock_guard lock(mutex());
    if (depth()++ == 0) {
      reopened() = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
      if (reopened()) (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
  }
  static void close() {
    std::lock_guard lock(mutex());
    if (--depth() == 0 && reopened()) (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& depth() {
    static int d = 0;
    return d;
  }
  static bool& reopened() {
    static bool r = false;
    return r;
  }
};

// Random bytes for request ids, drawn in blocks. A forked child starts
// with none, so that parent and child never send the same id.
class RequestIdPool {
 public:
  static std::string next() {
    std::lock_guard lock(mutex());
    Pool& p = pool();
    if (p.used == p.bytes.size()) p.refill();
    const std::span<const std::uint8_t, 16> random(p.bytes.data() + p.used, 16);
    p.used += 16;
    return base::uuid_v4_from(random);
  }

 private:
  struct Pool {
    std::array<std::uint8_t, 16 * 32> bytes{};
    std::size_t used = 16 * 32;
    bool fork_hook = false;

    void refill() {
      if (!fork_hook) {
        // Held across fork, so that the child's copy is never left locked.
        (void)::pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); },
                               [] {
                                 pool().used = pool().bytes.size();
                                 mutex().unlock();
                               });
        fork_hook = true;
      }
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
          got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          std::abort();
        }
      }
      used = 0;
    }
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Pool& pool() {
    static Pool p;
    return p;
  }
};

JsonCategory syntax_category(const base::json::Error& e) {
  return e.message.starts_with("EOF while parsing") ? JsonCategory::Eof : JsonCategory::Syntax;
}

}  // namespace

asio::awaitable<std::expected<Client, IpcError>> Client::connect(asio::any_io_executor executor, std::string path,
                                                                 ClientOptions options) {
  if (!path.empty() && path.front() == '\0') {
    co_return std::unexpected(IpcError::io(
        make_error_code(IoErrc::invalid_input),
        "abstract socket names are refused: any local user can bind one; give the path of a socket file"));
  }
  auto socket = co_await async_connect(std::move(executor), std::move(path),
                                       ConnectOptions{.uid = options.uid, .trust_root = true});
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  co_return Client(std::move(*socket));
}

asio::awaitable<std::expected<proto::ipc::ResponseBody, IpcError>> Client::call(
    proto::ipc::Method method, const std::function<void()>& before_reply) {
  co_return co_await call_impl(socket_, std::move(method), before_reply);
}

std::string new_request_id() { return RequestIdPool::next(); }

std::expected<proto::ipc::ResponseBody, IpcError> read_call_response(std::span<const std::uint8_t> body,
                                                                     std::string_view request_id) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // The common replies are read straight when they come in the writer's
  // form; anything else goes through the document.
  if (auto direct = proto::ipc::read_reply_direct(text)) {
    if (direct->id != request_id) return std::unexpected(IpcError::unexpected_response());
    return std::move(std::get<proto::ipc::ResponseBody>(direct->outcome));
  }
  auto doc = base::json::Document::parse(text);
  if (!doc) {
    const JsonCategory category = syntax_category(doc.error());
    return std::unexpected(IpcError::json(category, std::move(doc.error())));
  }
  auto response = proto::ipc::read_response(*doc);
  if (!response) return std::unexpected(IpcError::json(JsonCategory::Data, std::move(response.error())));
  // Byte for byte: no case folding, no trimming.
  if (response->id != request_id) return std::unexpected(IpcError::unexpected_response());
  if (auto* e = std::get_if<proto::ipc::ErrorOutcome>(&response->outcome)) {
    return std::unexpected(IpcError::daemon(e->code, std::move(e->message)));
  }
  return std::move(std::get<proto::ipc::ResponseBody>(response->outcome));
}

namespace {

// The blocking exchange works on the descriptor itself: an io_context, a
// coroutine and their handlers cost a one-shot program more than the rest
// of its call. The steps and their errors are those of Client::connect and
// call_impl.
class Deadline {
 public:
  Deadline(std::optional<std::chrono::milliseconds> bound, std::chrono::steady_clock::time_point start)
      : bound_(bound), end_(start + bound.value_or(std::chrono::milliseconds(0))) {}

  // What poll() may wait: -1 without a bound.
  int poll_ms() const {
    if (!bound_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
  }

  bool bounded() const { return bound_.has_value(); }

  IpcError passed() const {
    return IpcError::io(std::make_error_code(std::errc::timed_out),
                        "no answer from the daemon within " + std::to_string(bound_->count()) + " ms");
  }

 private:
  std::optional<std::chrono::milliseconds> bound_;
  std::chrono::steady_clock::time_point end_;
};

IpcError os_error(int e) { return IpcError::io(std::error_code(e, std::system_category())); }

// Waits until `fd` is ready for `events`, serving the caller's watched
// descriptor meanwhile; `watching` goes false when its owner says so.
std::expected<void, IpcError> wait_for(int fd, short events, const Deadline& deadline, const ClientOptions& options,
                                       bool& watching) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {options.watch_fd, POLLIN, 0}};
    const nfds_t count = watching ? 2 : 1;
    const int n = ::poll(p, count, deadline.poll_ms());
    if (n > 0) {
      if (p[0].revents != 0) return {};
      if (count == 2 && p[1].revents != 0) {
        switch (options.on_watch()) {
          case ClientOptions::Watch::Continue:
            break;
          case ClientOptions::Watch::Unwatch:
            watching = false;
            break;
          case ClientOptions::Watch::Drop:
            return std::unexpected(IpcError::io(std::make_error_code(std::errc::operation_canceled)));
        }
      }
      continue;
    }
    if (n == 0) return std::unexpected(deadline.passed());
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

std::expected<void, IpcError> connect_checked(int fd, const std::string& path, const ClientOptions& options,
                                              const Deadline& deadline) {
  auto endpoint = socket_endpoint(path);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (const auto dir = fallback_dir_holding(path, options.uid)) {
    if (auto ok = ensure_private_dir(*dir, options.uid, /*create=*/false); !ok) return std::unexpected(ok.error());
  }
  // The socket is made non-blocking, which a local connect completes at
  // once unless the listener's backlog is full. Only then is it made
  // blocking for the connect, which waits for room, bounded by the send
  // timeout, and non-blocking again after it.
  const auto connect_once = [&] {
    return ::connect(fd, endpoint->data(), static_cast<socklen_t>(endpoint->size())) == 0 || errno == EISCONN;
  };
  bool connected = false;
  while (!(connected = connect_once()) && errno == EINTR) {
  }
  if (!connected) {
    if (errno != EAGAIN) return std::unexpected(os_error(errno));
    if (::fcntl(fd, F_SETFL, 0) != 0) return std::unexpected(os_error(errno));
    if (const int ms = deadline.poll_ms(); ms >= 0) {
      const timeval tv{ms / 1000, (ms % 1000) * 1000 + (ms == 0 ? 1 : 0)};
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    while (!connect_once()) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && deadline.bounded()) return std::unexpected(deadline.passed());
      return std::unexpected(os_error(errno));
    }
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
  }
  auto creds = peer_credentials(fd);
  if (!creds) return std::unexpected(creds.error());
  if (creds->uid != options.uid && creds->uid != 0) {
    return std::unexpected(IpcError::io(
        make_error_code(IoErrc::foreign_peer),
        fmt::format("the process listening on {} runs as uid {}, not {}", path, creds->uid, options.uid)));
  }
  return {};
}

std::expected<void, IpcError> send_frame(int fd, std::span<const std::uint8_t> body, const Deadline& deadline,
                                         const ClientOptions& options, bool& watching) {
  auto sent = write_frame_now(fd, body);
  if (!sent) return std::unexpected(std::move(sent.error()));
  const FrameHeader header = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  std::size_t done = *sent;
  while (done < header.size() + body.size()) {
    if (auto ready = wait_for(fd, POLLOUT, deadline, options, watching); !ready) return ready;
    const std::size_t in_header = std::min(done, header.size());
    auto more = detail::send_now(fd, std::span<const std::uint8_t>(header).subspan(in_header),
                                 body.subspan(done - in_header));
    if (!more) return std::unexpected(frame_write_error(more.error()));
    done += *more;
  }
  return {};
}

}  // namespace

BlockingCall::BlockingCall(ClientOptions options)
    : window_(options.peer_check_window),
      options_(std::move(options)),
      // Only a bound reads the clock.
      start_(options_.timeout ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {
  if (window_) PeerCheckWindow::open();
}

BlockingCall::BlockingCall(BlockingCall&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      window_(std::exchange(other.window_, false)),
      options_(std::move(other.options_)),
      start_(other.start_) {}

BlockingCall::~BlockingCall() {
  if (fd_ >= 0) ::close(fd_);
  if (window_) PeerCheckWindow::close();
}

std::expected<BlockingCall, IpcError> BlockingCall::connect(std::string path, ClientOptions options) {
  BlockingCall c(std::move(options));
  const Deadline deadline(c.options_.timeout, c.start_);
  if (!path.empty() && path.front() == '\0') {
    return std::unexpected(IpcError::io(
        make_error_code(IoErrc::invalid_input),
        "abstract socket names are refused: any local user can bind one; give the path of a socket file"));
  }
  c.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c.fd_ < 0) return std::unexpected(os_error(errno));
  if (auto connected = connect_checked(c.fd_, path, c.options_, deadline); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  return c;
}

std::expected<proto::ipc::ResponseBody, IpcError> BlockingCall::call(proto::ipc::Method method) && {
  const Deadline deadline(options_.timeout, start_);
  bool watching = options_.watch_fd >= 0 && options_.on_watch != nullptr;
  const std::string id = new_request_id();
  base::SecretString request = proto::ipc::write_request(id, method);
  {
    // The request text now holds everything; the method's own copies of
    // passphrases and values go at once.
    proto::ipc::Method released = std::move(method);
  }
  auto sent = send_frame(fd_, request.bytes(), deadline, options_, watching);
  base::secure_zero(request.data(), request.capacity());
  if (!sent) return std::unexpected(std::move(sent.error()));

  // Not dumpable again before a byte of the answer is in this process.
  if (auto ready = wait_for(fd_, POLLIN, deadline, options_, watching); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  if (std::exchange(window_, false)) PeerCheckWindow::close();
  PartialFrame frame;
  for (;;) {
    auto whole = read_frame_now(fd_, frame);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (*whole) break;
    if (auto ready = wait_for(fd_, POLLIN, deadline, options_, watching); !ready) {
      return std::unexpected(std::move(ready.error()));
    }
  }
  return read_call_response(frame.body, id);
}

std::expected<proto::ipc::ResponseBody, IpcError> call_blocking(std::string path, proto::ipc::Method method,
                                                                ClientOptions options) {
  auto connected = BlockingCall::connect(std::move(path), std::move(options));
  if (!connected) return std::unexpected(std::move(connected.error()));
  return std::move(*connected).call(std::move(method));
}

}  // namespace tresk::ipc
