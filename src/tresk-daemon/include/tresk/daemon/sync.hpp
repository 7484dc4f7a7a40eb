#pragma once
// What the daemon state keeps for device pairing and sync.
//
// Only the state's side lives here so far: the pairing sessions it stores
// between a start and a finish request, and the transport a sync round is
// given. The pairing engine (code words, SPAKE2, the sealed handoff) and the
// sync engine bring the real contents; until then a side's key-exchange
// state is an opaque buffer and every sync round fails with
// kSyncUnavailable once the state's own checks have passed.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "tresk/base/secret.hpp"
#include "tresk/daemon/clock.hpp"

namespace tresk::daemon {

// The initiating side's session, built by pair_init_start. (These records
// have constructors on purpose: see the note on aggregates in state.hpp.)
struct PairInitiator {
  explicit PairInitiator(base::SecretBytes s = {}) : state(std::move(s)) {}
  base::SecretBytes state;
};

// The accepting side's SPAKE2 state, built by pair_accept_start.
struct PairResponder {
  explicit PairResponder(base::SecretBytes s = {}) : state(std::move(s)) {}
  base::SecretBytes state;
};

struct PairSession {
  PairSession(std::variant<PairInitiator, PairResponder> s, Instant at) : side(std::move(s)), created(at) {}
  std::variant<PairInitiator, PairResponder> side;
  Instant created;  // State::clock().now(), taken by the start request before it registers
};

// The relay a sync round talks to.
class SyncTransport {
 public:
  virtual ~SyncTransport() = default;
};

struct SyncCounts {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t kept_local = 0;
  std::uint32_t rejected_remote = 0;
  friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

inline constexpr std::string_view kSyncUnavailable = "sync is not available in this build";

}  // namespace tresk::daemon
