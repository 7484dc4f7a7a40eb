#pragma once
// Timestamps. The system writes every time it stamps with format_ts (RFC 3339,
// UTC, ending in "Z") and reads times back with parse_rfc3339. The one place a
// non-UTC offset survives is a rotation's due time, which keeps the offset of
// the stored last-rotation text; DateTime therefore carries its offset.
//
// Range: the system formats years 0000 to 9999 only. DateTime itself holds any
// instant std::chrono can name (whole seconds in 64 bits, far wider than the
// +-292 years of a nanosecond time_point), so arithmetic near the ends of the
// range saturates instead of overflowing.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tresk::base {

// An instant together with the UTC offset it is written in.
struct DateTime {
  std::chrono::sys_seconds seconds{};  // the instant, whole seconds since the Unix epoch
  std::uint32_t nanos = 0;             // 0 to 999'999'999
  std::chrono::minutes offset{0};      // -23:59 to +23:59; zero writes "Z"

  // UTC; the nanosecond part of the clock is kept.
  static DateTime from_sys(std::chrono::system_clock::time_point tp);

  // The calendar date and time of day as written in `offset`. The caller
  // guarantees a real date, 0 <= hour < 24, minute and second < 60.
  static DateTime from_civil(std::chrono::year_month_day date, int hour, int minute, int second,
                             std::uint32_t nanos = 0, std::chrono::minutes offset = std::chrono::minutes{0});

  // Wall-clock reading in the shown offset.
  std::chrono::local_seconds local_seconds() const;
  std::chrono::year_month_day local_date() const;

  // The same instant shown in another offset.
  DateTime with_offset(std::chrono::minutes new_offset) const;
  DateTime to_utc() const { return with_offset(std::chrono::minutes{0}); }

  // Field-wise: the same instant shown in two offsets is NOT equal; use
  // compare_instants for time order.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Orders by instant only, ignoring the shown offset.
std::strong_ordering compare_instants(const DateTime& a, const DateTime& b);

// --- formatting -------------------------------------------------------------------

// RFC 3339 in the value's own offset (nothing converts it):
// YYYY-MM-DDTHH:MM:SS, then "." and the nanoseconds without trailing zeros
// only when they are not zero, then "Z" for a zero offset or +HH:MM / -HH:MM.
// Values outside years 0000-9999 (see is_formattable) are written with the
// year as a signed or wider number; they are never valid RFC 3339, and callers
// that may meet them check is_formattable first.
std::string format_ts(const DateTime& t);
// UTC.
std::string format_ts(std::chrono::system_clock::time_point tp);

// True when format_ts gives valid RFC 3339: the shown date lies in years
// 0000-9999 and the offset is below 24 hours.
bool is_formattable(const DateTime& t);

DateTime now_utc();
// format_ts of the current system time in UTC; always ends in "Z".
std::string now_ts();

// --- reading ----------------------------------------------------------------------

// An RFC 3339 date-time: YYYY-MM-DD, "T" (also "t" or one space), HH:MM:SS,
// an optional "." with one or more digits (digits past the ninth are
// dropped), then "Z" (or "z") or +HH:MM / -HH:MM with hours below 24.
// The date must be real; seconds run 00 to 59 (a leap second "60" is
// refused: the clock this system reads never shows one). "-00:00" reads as
// UTC. Absent for anything else, including surrounding whitespace.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// A calendar date typed as expiry: exactly 10 bytes, split at "-" into exactly
// three decimal numbers (year, month, day), each with an optional leading "+"
// and no zero-padding required; the month must be 1 to 12, the three must
// form a real date, and the year must be at most 9999.
std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text);

// --- arithmetic -------------------------------------------------------------------

// Midnight of `date` in UTC.
DateTime start_of_day_utc(std::chrono::year_month_day date);

// Advances the calendar date by `days` in the value's own offset; time of day
// and offset stay as they were. A result past 9999-12-31 (any `days` of 2^31
// or more included) is 9999-12-31T23:59:59.999999999 in that offset.
DateTime add_days_saturating(const DateTime& t, std::uint64_t days);

// Moves the instant by `seconds` (either sign), keeping the offset; saturates
// at 9999-12-31T23:59:59.999999999 and 0000-01-01T00:00:00 in that offset.
DateTime add_seconds_saturating(const DateTime& t, std::int64_t seconds);

// Whole days from `from` to `to` (to - from), truncated toward zero: 36 hours
// ahead gives 1, 12 hours back 0, 36 hours back -1.
std::int64_t whole_days_between(const DateTime& from, const DateTime& to);

}  // namespace tresk::base
