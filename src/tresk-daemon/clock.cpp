/*
 * Supplies the real time sources behind the Clock interface, plus arithmetic in whole seconds that
 * clamps at its ends where plain arithmetic would overflow or go negative.
 */
#include "tresk/daemon/clock.hpp"

#include <time.h>

#include <limits>

namespace tresk::daemon {
namespace {

class SystemClocks final : public Clock {
 public:
  Instant now() const override { return MonotonicClock::now(); }
  Instant coarse_now() const override {
    timespec ts{};
    // Without a coarse clock the exact reading serves, so callers need no error path.
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return now();
    return Instant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> system_clocks() {
  // Built on the first call, which the language makes thread-safe, and shared by later callers.
  static const auto clocks = std::make_shared<const SystemClocks>();
  return clocks;
}

Instant add_saturating(Instant from, std::uint64_t seconds) {
  using Rep = Instant::duration::rep;
  constexpr auto kTicksPerSecond = static_cast<std::uint64_t>(
      std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(1)).count());
  const Rep base = from.time_since_epoch().count();
  const Rep max = std::numeric_limits<Rep>::max();
  if (base >= max) return Instant::max();
  // Unsigned arithmetic: exact even for a negative base.
  const std::uint64_t room = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(base);
  // Dividing the room avoids overflowing the product: with nanosecond ticks, 2.5 s of room allows
  // 2 s, and 3 s saturates.
  if (seconds > room / kTicksPerSecond) return Instant::max();
  return from + Instant::duration(static_cast<Rep>(seconds * kTicksPerSecond));
}

std::uint64_t whole_seconds_between(Instant earlier, Instant later) {
  // Equal or reversed instants give 0, so the cast never sees a negative count.
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count());
}

}  // namespace tresk::daemon
