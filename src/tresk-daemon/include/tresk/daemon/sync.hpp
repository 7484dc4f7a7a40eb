#pragma once
// What the daemon state keeps for device pairing and sync: the pairing
// sessions it stores between a start and a finish request, and the counts
// of a sync round. The pairing and sync engines are tresk-sync's.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "tresk/daemon/clock.hpp"
#include "tresk/sync/pairing.hpp"
#include "tresk/sync/transport.hpp"

namespace tresk::daemon {

// The initiating side's session, built by pair_init_start. (These records
// have constructors on purpose: see the note on aggregates in state.hpp.)
struct PairInitiator {
  explicit PairInitiator(sync::InitiatorSession s) : session(std::move(s)) {}
  sync::InitiatorSession session;
};

// The accepting side's SPAKE2 state, built by pair_accept_start.
struct PairResponder {
  explicit PairResponder(sync::spake::SpakeState s) : state(std::move(s)) {}
  sync::spake::SpakeState state;
};

struct PairSession {
  PairSession(std::variant<PairInitiator, PairResponder> s, Instant at) : side(std::move(s)), created(at) {}
  std::variant<PairInitiator, PairResponder> side;
  Instant created;  // State::clock().now(), taken by the start request before it registers
};

// The relay a sync round talks to.
using SyncTransport = sync::Transport;

struct SyncCounts {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t kept_local = 0;
  std::uint32_t rejected_remote = 0;
  friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

}  // namespace tresk::daemon
