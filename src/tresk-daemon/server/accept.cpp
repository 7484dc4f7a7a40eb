#include "server/accept.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tresk/base/log.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::server";

using Counter = std::atomic<std::size_t>;

// Holds one of the connection slots for as long as the task lives.
class Slot {
 public:
  explicit Slot(std::shared_ptr<Counter> active) : active_(std::move(active)) {}
  Slot(Slot&& other) noexcept = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (active_) active_->fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<Counter> active_;
};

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

// The user check first, on the credentials alone: a peer of another user
// is closed without a byte written, and costs neither a look at its
// executable nor more than one log line per interval. Then executable and
// digest, and the connection is served.
asio::awaitable<void> identify_and_serve(asio::local::stream_protocol::socket socket, std::shared_ptr<State> state,
                                         uid_t daemon_uid, std::chrono::milliseconds timeout, Slot slot,
                                         std::shared_ptr<LogThrottle> rejections) {
  // A request that is there at once is served without suspending; the
  // connection moves to another worker first so that the accept loop goes
  // on meanwhile.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  auto creds = ipc::peer_credentials(socket.native_handle());
  if (!creds) {
    base::log::warn(kTarget, "reading the peer's credentials failed", {{"error", creds.error().message()}});
    co_return;
  }
  if (creds->uid != daemon_uid) {
    if (auto unlogged = rejections->admit()) {
      base::log::warn(kTarget, "rejecting connection from another user",
                      {{"peer_uid", creds->uid},
                       {"peer_pid", creds->pid},
                       {"daemon_uid", daemon_uid},
                       {"unlogged_since_last", *unlogged}});
    }
    co_return;
  }
  ipc::PeerInfo peer = ipc::identify_peer(*creds, ::getuid());
  co_await handle_conn(std::move(socket), std::move(state), std::move(peer), timeout);
  (void)slot;
}

bool out_of_resources(const ipc::IpcError& e) {
  return e.io_code() == std::errc::too_many_files_open || e.io_code() == std::errc::too_many_files_open_in_system ||
         e.io_code() == std::errc::no_buffer_space || e.io_code() == std::errc::not_enough_memory;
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

asio::awaitable<void> accept_loop(ipc::UnixIpcListener& listener, std::shared_ptr<State> state, uid_t daemon_uid,
                                  AcceptLimits limits) {
  // Connections are served on the listener's executor (the pool), whatever
  // strand this loop runs on.
  auto executor = listener.acceptor().get_executor();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto active = std::make_shared<Counter>(0);
  const std::size_t max_connections = std::max<std::size_t>(limits.max_connections, 1);
  LogThrottle failures;
  auto rejections = std::make_shared<LogThrottle>();
  std::optional<std::chrono::steady_clock::time_point> full_logged;

  for (;;) {
    // At the bound, new connections wait in the backlog: accepting them
    // only to close them would turn away the clients that are served.
    while (active->load(std::memory_order_acquire) >= max_connections) {
      const auto now = std::chrono::steady_clock::now();
      if (!full_logged || now - *full_logged >= kAcceptLogInterval) {
        base::log::warn(kTarget, "connection limit reached; new connections wait",
                        {{"max_connections", max_connections}});
        full_logged = now;
      }
      if (!co_await pause(timer, std::chrono::milliseconds(20)) || !listener.acceptor().is_open()) co_return;
    }

    auto accepted = co_await listener.accept();
    if (!accepted) {
      if (accepted.error().io_code() == std::errc::operation_canceled || !listener.acceptor().is_open()) co_return;
      if (auto unlogged = failures.admit()) {
        base::log::warn(kTarget, "accept failed; backing off",
                        {{"error", accepted.error().message()}, {"failures", *unlogged + 1}});
      }
      const auto backoff = out_of_resources(accepted.error()) ? kAcceptBackoffExhausted : kAcceptBackoffOther;
      if (!co_await pause(timer, backoff)) co_return;
      continue;
    }
    active->fetch_add(1, std::memory_order_acq_rel);
    Slot slot(active);
    // Who is connecting is learnt inside the connection's own task, so a
    // slow first hash of a large executable holds up only that connection.
    auto task = identify_and_serve(std::move(*accepted), state, daemon_uid, limits.request_timeout, std::move(slot),
                                   rejections);
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
}

}  // namespace tresk::daemon::server
