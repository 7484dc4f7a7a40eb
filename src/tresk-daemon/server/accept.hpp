#pragma once
// The accept loop: who is connecting (credentials, executable, digest), a
// peer of another user turned away unanswered, one task per connection.

#include <sys/types.h>

#include <memory>

#include <asio/awaitable.hpp>

#include "tresk/daemon/state.hpp"
#include "tresk/ipc/listener.hpp"

namespace tresk::daemon::server {

// Runs until cancelled; no failure ends it. Connection tasks are spawned
// detached on the loop's executor and outlive nothing but their request.
asio::awaitable<void> accept_loop(ipc::UnixIpcListener& listener, std::shared_ptr<State> state, uid_t daemon_uid);

}  // namespace tresk::daemon::server
