#pragma once
// The accept loop: who is connecting (credentials, executable, digest), a
// peer of another user turned away unanswered, one task per connection.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "server/connection.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/ipc/listener.hpp"

namespace tresk::daemon::server {

struct AcceptLimits {
  // Connections served at once; the next ones wait in the listen backlog
  // until one ends.
  std::size_t max_connections = 256;
  // A connection must deliver its whole request, and take its answer,
  // within this long.
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
};

// How long the loop pauses after a failed accept: out of descriptors or
// memory the failure repeats at once until something is closed.
inline constexpr std::chrono::milliseconds kAcceptBackoffExhausted{100};
inline constexpr std::chrono::milliseconds kAcceptBackoffOther{10};
// A failure that repeats is logged once per interval, with its count.
inline constexpr std::chrono::seconds kAcceptLogInterval{10};

// The default bound on connections for a descriptor limit of `nofile`:
// half of it, so the daemon keeps descriptors for its own files, within
// 16 to 1024.
std::size_t default_max_connections(std::size_t nofile) noexcept;

// Runs until cancelled; no failure ends it. Connection tasks are spawned
// detached on the loop's executor and outlive nothing but their request.
asio::awaitable<void> accept_loop(ipc::UnixIpcListener& listener, std::shared_ptr<State> state, uid_t daemon_uid,
                                  AcceptLimits limits = {});

}  // namespace tresk::daemon::server
