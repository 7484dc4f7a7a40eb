#pragma once
// The daemon's one request handler. The connection task reads a request,
// checks its version and the peer baseline, then awaits `dispatch` with the
// request's method; the outcome goes back in the response envelope.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/daemon/keystash.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::daemon {

// What one request carries besides its method. The peer is the connection's
// identity, read by the audit routine for every entry the request writes;
// it is passed along rather than kept in a task-local so that a coroutine
// resumed on another worker still sees its own connection.
struct Call {
  std::shared_ptr<State> state;
  std::optional<ipc::PeerInfo> peer;
  // Shows the desktop notice that an agent waits for approval of a secret
  // (its name, the session's working directory); empty: no notice. The
  // connection task sets the real one, tests a recorder.
  std::function<asio::awaitable<void>(std::string, std::optional<std::string>)> notify_approval;
  // The working directory of the peer process `pid` (resolved), none when it
  // cannot be read; empty: /proc/<pid>/cwd. Tests stand in for it.
  std::function<std::optional<std::string>(std::uint32_t pid)> peer_cwd;
  // The OS keystore of the passphrase stash; null: Keystores::system().
  std::shared_ptr<const Keystores> keystores;
};

// Never fails in any other way than its outcome: every failure is an error
// outcome. The method's parameters are moved into the handler's steps.
asio::awaitable<proto::ipc::Outcome> dispatch(Call& call, proto::ipc::Method method);

}  // namespace tresk::daemon
