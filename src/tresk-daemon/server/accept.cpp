#include "server/accept.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "server/blocking.hpp"
#include "tresk/base/log.hpp"
#include "tresk/ipc/listener.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::server";

// A warning any caller can make us repeat at will (another user connecting
// in a loop, accept failing for want of descriptors): the first is logged,
// later ones at most once per interval, saying how many went unlogged.
class LogThrottle {
 public:
  // Whether to log this one; when so, how many were not logged before it.
  std::optional<std::size_t> admit() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < kAcceptLogInterval) {
      ++unlogged_;
      return std::nullopt;
    }
    last_ = now;
    return std::exchange(unlogged_, 0);
  }

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::size_t unlogged_ = 0;
};

}  // namespace

struct AcceptShared {
  explicit AcceptShared(AcceptLimits l) : limits(l), max_connections(std::max<std::size_t>(l.max_connections, 1)) {}

  // A loop takes a slot before it waits in accept, so that the loops
  // together never serve more than the bound.
  bool take() noexcept {
    std::size_t now = taken.load(std::memory_order_relaxed);
    while (now < max_connections) {
      if (taken.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void give_back() noexcept { taken.fetch_sub(1, std::memory_order_acq_rel); }

  const AcceptLimits limits;
  const std::size_t max_connections;
  // Slots held: by connections being served and by loops waiting in accept.
  std::atomic<std::size_t> taken{0};
  // Of those, the connections.
  std::atomic<std::size_t> served{0};
  LogThrottle failures;
  LogThrottle full;
  LogThrottle rejections;
};

std::shared_ptr<AcceptShared> share_accept_limits(AcceptLimits limits) {
  return std::make_shared<AcceptShared>(limits);
}

namespace {

// Holds one of the connection slots for as long as it lives: first for a
// loop waiting in accept, then for the connection it accepted.
class Slot {
 public:
  explicit Slot(std::shared_ptr<AcceptShared> shared) : shared_(std::move(shared)) {}
  Slot(Slot&& other) noexcept = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (!shared_) return;
    if (serving_) shared_->served.fetch_sub(1, std::memory_order_acq_rel);
    shared_->give_back();
  }

  void serve() noexcept {
    serving_ = true;
    shared_->served.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<AcceptShared> shared_;
  bool serving_ = false;
};

// The user check first, on the credentials alone: a peer of another user
// is closed without a byte written, and costs neither a look at its
// executable nor more than one log line per interval. Then executable and
// digest, and the connection is served.
asio::awaitable<void> identify_and_serve(ConnSocket socket, std::shared_ptr<State> state,
                                         uid_t daemon_uid, Slot slot, std::shared_ptr<AcceptShared> shared) {
  auto creds = ipc::peer_credentials(socket.native_handle());
  if (!creds) {
    base::log::warn(kTarget, "reading the peer's credentials failed", {{"error", creds.error().message()}});
    co_return;
  }
  if (creds->uid != daemon_uid) {
    if (auto unlogged = shared->rejections.admit()) {
      base::log::warn(kTarget, "rejecting connection from another user",
                      {{"peer_uid", creds->uid},
                       {"peer_pid", creds->pid},
                       {"daemon_uid", daemon_uid},
                       {"unlogged_since_last", *unlogged}});
    }
    co_return;
  }
  // An executable not hashed before (a first client, a rebuild) is read
  // off this thread: a large one would hold up every connection of the loop.
  // The daemon's own uid never changes: asked once, not per connection.
  static const uid_t own_uid = ::getuid();
  std::optional<ipc::PeerInfo> peer = ipc::identify_peer_if_cached(*creds, own_uid);
  if (!peer) peer = co_await run_blocking([c = *creds] { return ipc::identify_peer(c, own_uid); });
  co_await handle_conn(std::move(socket), std::move(state), std::move(*peer), shared->limits.request_timeout);
  (void)slot;
}

bool out_of_resources(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory;
}

// False when the wait was cancelled: the loop is shutting down.
asio::awaitable<bool> pause(asio::steady_timer& timer, std::chrono::milliseconds how_long) {
  timer.expires_after(how_long);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace

std::size_t default_max_connections(std::size_t nofile) noexcept {
  return std::clamp<std::size_t>(nofile / 2, 16, 1024);
}

asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor& acceptor, std::shared_ptr<State> state,
                                  uid_t daemon_uid, std::shared_ptr<AcceptShared> shared) {
  auto executor = acceptor.get_executor();
  asio::steady_timer timer(executor);
  // accept4 below must find an empty backlog, not wait for it.
  std::error_code blocking;
  acceptor.non_blocking(true, blocking);
  if (blocking) {
    base::log::warn(kTarget, "the socket cannot be made non-blocking; this loop accepts nothing",
                    {{"error", blocking.message()}});
    co_return;
  }
  // Each loop waits on the socket in its own epoll: without this, every
  // idle loop wakes for each new connection and all but one find nothing.
  if (!ipc::make_wakeups_exclusive(acceptor)) {
    base::log::debug(kTarget, "each new connection wakes every idle loop");
  }

  for (;;) {
    if (!acceptor.is_open()) co_return;
    // At the bound, new connections wait in the backlog: accepting them
    // only to close them would turn away the clients that are served.
    if (!shared->take()) {
      if (shared->served.load(std::memory_order_acquire) >= shared->max_connections && shared->full.admit()) {
        base::log::warn(kTarget, "connection limit reached; new connections wait",
                        {{"max_connections", shared->max_connections}});
      }
      if (!co_await pause(timer, std::chrono::milliseconds(20)) || !acceptor.is_open()) co_return;
      continue;
    }
    Slot slot(shared);

    // Accepted directly, the descriptor left unregistered with the reactor
    // until its connection has to wait; only an empty backlog is waited for.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      std::error_code ec;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        { Slot waiting = std::move(slot); }
        co_await acceptor.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;
        if (!ec) continue;
      } else {
        ec = std::error_code(err, std::system_category());
      }
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (auto unlogged = shared->failures.admit()) {
        base::log::warn(kTarget, "accept failed; backing off",
                        {{"error", ipc::IpcError::io(ec).message()}, {"failures", *unlogged + 1}});
      }
      const auto backoff = out_of_resources(ec) ? kAcceptBackoffExhausted : kAcceptBackoffOther;
      // The slot goes back while the loop waits.
      { Slot gone = std::move(slot); }
      if (!co_await pause(timer, backoff)) co_return;
      continue;
    }
    slot.serve();
    // Runs here until the connection first waits (for a partial request,
    // the state lock, the audit log, a slow peer); who is connecting is
    // learnt inside it, so a stuck one holds up only itself.
    asio::co_spawn(executor,
                   identify_and_serve(ConnSocket(executor, fd), state, daemon_uid, std::move(slot), shared),
                   asio::detached);
  }
}

}  // namespace tresk::daemon::server
