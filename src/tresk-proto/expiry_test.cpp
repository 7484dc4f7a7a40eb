/*
 * Checks the day count against a fixed noon, so the expected values do not depend on the real
 * clock, and then checks the overload that reads it.
 */
#include "tresk/proto/expiry.hpp"

#include <gtest/gtest.h>

#include "tresk/base/time.hpp"

namespace tresk::proto {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(ExpiryDaysRemaining, WholeDaysTruncatedTowardZero) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + hours{12};
  const auto at = [&](auto offset) { return base::format_ts(now + offset); };
  struct Case {
    std::string text;
    std::optional<std::int64_t> days;
  };
  // The case one millisecond inside -48 hours needs the sub-second carry: -172800 seconds becomes
  // -172799, which divides to -1 instead of -2.
  const Case cases[] = {
      {at(hours{36}), 1},
      {at(hours{23}), 0},
      {at(-hours{23}), 0},
      {at(-hours{25}), -1},
      {at(hours{0}), 0},
      {at(hours{48} - milliseconds{1}), 1},  // a hair short of two days
      {at(-hours{48} + milliseconds{1}), -1},
      {at(hours{24 * 400}), 400},
      {"2026-03-03T12:00:00+02:00", 1},  // 46 hours ahead once the offset is applied
      {"2026-12-31", std::nullopt},
      {"not a date", std::nullopt},
      {"", std::nullopt},
      {" 2026-03-05T12:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expiry_days_remaining(c.text, now), c.days) << c.text;
}

TEST(ExpiryDaysRemaining, ReadsTheClockWhenNoTimeIsGiven) {
  // The clock moves on before the second reading, so exactly three days could count as 2; the
  // extra 12 hours absorb that.
  const auto in_three_days = base::format_ts(std::chrono::system_clock::now() + hours{24 * 3 + 12});
  EXPECT_EQ(expiry_days_remaining(in_three_days), 3);
}

}  // namespace
}  // namespace tresk::proto
