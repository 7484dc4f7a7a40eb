#include "server/accept.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include "server/connection.hpp"
#include "tresk/base/log.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::server";
// Credentials, executable and digest, then the user check: a peer of
// another user is closed without a byte written; any other is served.
asio::awaitable<void> identify_and_serve(asio::local::stream_protocol::socket socket, std::shared_ptr<State> state,
                                         uid_t daemon_uid) {
  // A request that is there at once is served without suspending; the
  // connection moves to another worker first so that the accept loop goes
  // on meanwhile.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  auto creds = ipc::peer_credentials(socket.native_handle());
  if (!creds) {
    base::log::warn(kTarget, "accept failed", {{"error", creds.error().message()}});
    co_return;
  }
  ipc::PeerInfo peer = ipc::identify_peer(*creds, ::getuid());
  if (creds->uid != daemon_uid) {
    base::log::warn(kTarget, "rejecting connection from another user",
                    {{"peer_uid", creds->uid}, {"peer_pid", creds->pid}, {"daemon_uid", daemon_uid}});
    co_return;
  }
  co_await handle_conn(std::move(socket), std::move(state), std::move(peer));
}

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
    // Who is connecting is learnt inside the connection's own task, so a
    // slow first hash of a large executable holds up only that connection.
    auto task = identify_and_serve(std::move(*accepted), state, daemon_uid);
    asio::co_spawn(executor, std::move(task), asio::detached);
  }
}

}  // namespace tresk::daemon::server
