#include "server/accept.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "server/connection.hpp"
#include "tresk/base/log.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::server";
}  // namespace

asio::awaitable<void> accept_loop(ipc::UnixIpcListener& listener, std::shared_ptr<State> state, uid_t daemon_uid) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await listener.accept();
    if (!accepted) {
      if (accepted.error().io_code() == std::errc::operation_canceled || !listener.acceptor().is_open()) co_return;
      base::log::warn(kTarget, "accept failed", {{"error", accepted.error().message()}});
      continue;
    }
    auto creds = ipc::peer_credentials(accepted->native_handle());
    if (!creds) {
      base::log::warn(kTarget, "accept failed", {{"error", creds.error().message()}});
      continue;
    }
    // Resolved and hashed here, one connection at a time; the digest cache
    // makes repeated connections from one executable cheap.
    ipc::PeerInfo peer = ipc::identify_peer(*creds, ::getuid());
    if (creds->uid != daemon_uid) {
      base::log::warn(kTarget, "rejecting connection from another user",
                      {{"peer_uid", creds->uid}, {"peer_pid", creds->pid}, {"daemon_uid", daemon_uid}});
      continue;
    }
    auto task = handle_conn(std::move(*accepted), state, std::move(peer));
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
}

}  // namespace tresk::daemon::server
