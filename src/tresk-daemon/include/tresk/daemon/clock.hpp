#pragma once
// The daemon state's two time sources. Every expiry it keeps (idle lock,
// grants, approvals, reveal requests, purge tokens, pairing and agent
// sessions) is measured on the monotonic clock, which wall-clock changes do
// not move; the wall clock only stamps the RFC 3339 texts that travel on
// the wire and dates the audit statistics.

#include <chrono>
#include <cstdint>
#include <memory>

namespace tresk::daemon {

// CLOCK_MONOTONIC on Linux.
using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // The same monotonic clock read at its tick resolution (a few
  // milliseconds) and several times cheaper: enough for stamping the last
  // vault activity on every pass through the vault gate.
  virtual Instant coarse_now() const { return now(); }
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

// The real clocks; one shared instance.
std::shared_ptr<const Clock> system_clocks();

// `from + seconds`, or the clock's last instant when that cannot be
// represented: an absurd ttl means "never", not an overflow.
Instant add_saturating(Instant from, std::uint64_t seconds);

// Whole seconds from `earlier` to `later`, rounded down; 0 when `later` is
// not after `earlier`.
std::uint64_t whole_seconds_between(Instant earlier, Instant later);

}  // namespace tresk::daemon
