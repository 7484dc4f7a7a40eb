/*
 * Checks that both monotonic readings share one time line and that the second-based helpers clamp
 * and round down at their limits.
 */
#include "tresk/daemon/clock.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;

TEST(Clock, TheCoarseReadingIsTheSameMonotonicClock) {
  const auto clocks = system_clocks();
  const Instant before = clocks->now();
  const Instant coarse = clocks->coarse_now();
  const Instant after = clocks->now();
  // Behind by at most a tick, never ahead.
  EXPECT_LE(coarse, after);
  // A full second is a generous margin, so that a slow tick does not fail the test.
  EXPECT_GT(coarse, before - 1s);
}

TEST(Clock, AddingSaturatesAtTheClocksEnd) {
  const Instant t(100s);
  EXPECT_EQ(add_saturating(t, 60), t + 60s);
  EXPECT_EQ(add_saturating(t, std::numeric_limits<std::uint64_t>::max()), Instant::max());
  // Two seconds do not fit into the one second that is left.
  EXPECT_EQ(add_saturating(Instant::max() - 1s, 2), Instant::max());
  // A negative base must not be mistaken for a huge unsigned one.
  EXPECT_EQ(add_saturating(Instant(-5s), 10), Instant(5s));
}

TEST(Clock, WholeSecondsRoundDownAndNeverGoNegative) {
  const Instant t(100s);
  EXPECT_EQ(whole_seconds_between(t, t + 59s + 999ms), 59u);
  EXPECT_EQ(whole_seconds_between(t, t + 60s), 60u);
  EXPECT_EQ(whole_seconds_between(t + 1s, t), 0u);
  // The longest span from t keeps its full count of seconds.
  EXPECT_EQ(whole_seconds_between(t, Instant::max()), static_cast<std::uint64_t>((Instant::max() - t) / 1s));
}

}  // namespace
}  // namespace tresk::daemon
