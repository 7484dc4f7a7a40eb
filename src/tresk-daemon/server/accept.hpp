#pragma once
// The accept loops, one per event loop: who is connecting (credentials,
// executable, digest), a peer of another user turned away unanswered, one
// task per connection on the loop that accepted it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "server/connection.hpp"
#include "tresk/daemon/state.hpp"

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

// What the accept loops of one socket share: the bound on connections they
// serve together, and the throttles of their warnings.
struct AcceptShared;
std::shared_ptr<AcceptShared> share_accept_limits(AcceptLimits limits);

// Accepts on `acceptor` until it is closed; no failure ends it. Each
// connection is served on the acceptor's own executor, which must run on
// one thread: the task starts at once and runs until it first waits, and
// only then is the next connection accepted, so a request that is there in
// full is answered by the thread that accepted it, with no hand-off. Other
// loops (one per event loop) may accept from the same socket.
asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor& acceptor, std::shared_ptr<State> state,
                                  uid_t daemon_uid, std::shared_ptr<AcceptShared> shared);

}  // namespace tresk::daemon::server
