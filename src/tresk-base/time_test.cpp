/*
 * Tests that pin how a DateTime (seconds, nanoseconds and a UTC offset in minutes) is built,
 * written as RFC 3339 text, read back, compared and moved forward or back. Expected values are
 * mostly literal texts: a case is parsed or built from civil fields, an operation runs, and
 * format_ts turns the result into something to compare. Formatting and parsing therefore check
 * each other in the round trips, while a sweep against printf gives format_ts an independent
 * witness. Two notions of sameness run through the cases: equality also looks at the offset,
 * whereas compare_instants looks only at the moment in time.
 */
#include "tresk/base/time.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tresk::base {
namespace {

namespace chr = std::chrono;
using chr::minutes;

// The fields are wall-clock time in the given offset, not UTC: midnight with minutes{120} is
// written as 00:00:00+02:00, which is 22:00 UTC on the day before.
DateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::uint32_t ns = 0, minutes off = minutes{0}) {
  return DateTime::from_civil(chr::year{y} / m / d, hh, mm, ss, ns, off);
}

// A text that does not parse fails the test without ending it, since the fatal gtest assertions
// cannot be used in a function that returns a value. The default DateTime then stands in, so the
// empty optional is not dereferenced.
DateTime parsed(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(DateTime{});
}

// Fixed-width fields digit for digit, edge dates, offsets, and the fraction
// only when it is not zero, without trailing zeros; each text reads back.
TEST(FormatTs, WritesEveryFieldDigitForDigit) {
  struct Case {
    DateTime t;
    std::string_view text;
  } cases[] = {
      {at(2026, 12, 27, 12, 0, 0), "2026-12-27T12:00:00Z"},
      {at(2026, 12, 27, 12, 0, 0, 500'000'000), "2026-12-27T12:00:00.5Z"},
      {at(2026, 12, 27, 12, 0, 0, 120'000'000), "2026-12-27T12:00:00.12Z"},
      {at(2026, 12, 27, 12, 0, 0, 1), "2026-12-27T12:00:00.000000001Z"},
      {at(2026, 12, 27, 12, 0, 0, 999'999'999), "2026-12-27T12:00:00.999999999Z"},
      {at(2026, 12, 27, 12, 0, 0, 123'456'000), "2026-12-27T12:00:00.123456Z"},
      {at(1, 2, 3, 4, 5, 6), "0001-02-03T04:05:06Z"},
      {at(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      {at(2025, 1, 1, 0, 0, 0, 0, minutes{120}), "2025-01-01T00:00:00+02:00"},
      {at(2025, 1, 1, 0, 0, 0, 0, minutes{-330}), "2025-01-01T00:00:00-05:30"},
      {at(2025, 1, 1, 0, 0, 0, 0, minutes{-30}), "2025-01-01T00:00:00-00:30"},
      {at(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
      {at(2000, 2, 29, 0, 0, 0), "2000-02-29T00:00:00Z"},
      {DateTime{at(2023, 2, 28, 23, 59, 59).seconds + chr::seconds{1}}, "2023-03-01T00:00:00Z"},
      {DateTime{at(1900, 2, 28, 12, 0, 0).seconds + chr::days{1}}, "1900-03-01T12:00:00Z"},
      {at(2026, 12, 31, 23, 59, 59, 999'999'999), "2026-12-31T23:59:59.999999999Z"},
      {DateTime{at(2026, 12, 31, 23, 59, 59).seconds + chr::seconds{1}}, "2027-01-01T00:00:00Z"},
      {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {at(9, 9, 9, 9, 9, 9, 9), "0009-09-09T09:09:09.000000009Z"},
      {at(999, 10, 10, 10, 10, 10, 100'000'000), "0999-10-10T10:10:10.1Z"},
      {at(2025, 6, 1, 1, 2, 3, 40, minutes{23 * 60 + 59}), "2025-06-01T01:02:03.00000004+23:59"},
      {at(2025, 6, 1, 1, 2, 3, 0, minutes{-(23 * 60 + 59)}), "2025-06-01T01:02:03-23:59"},
      {at(2025, 6, 1, 1, 2, 3, 0, minutes{-1}), "2025-06-01T01:02:03-00:01"},
      {at(2025, 6, 1, 1, 2, 3, 0, minutes{9 * 60}), "2025-06-01T01:02:03+09:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_ts(c.t), c.text);
    EXPECT_TRUE(is_formattable(c.t));
    // Equality includes the offset, so reading back must restore +02:00 itself and not just the
    // same instant.
    EXPECT_EQ(parse_rfc3339(c.text), c.t);
  }
}

// Every field checked against printf over instants spread across the whole
// range, with each offset sign and fractions of every length.
TEST(FormatTs, AgreesWithPrintfAcrossTheRange) {
  const auto first = at(0, 1, 1, 0, 0, 0).seconds;
  const auto last = at(9999, 12, 31, 23, 59, 59).seconds;
  // Five offsets and seven fractions have no common factor, so indexing both by k goes through all
  // 35 pairings before repeating. Adding an entry that gives the lists a common factor would leave
  // some pairs untried.
  const minutes offsets[] = {minutes{0}, minutes{1}, minutes{-1}, minutes{330}, minutes{-(23 * 60 + 59)}};
  const std::uint32_t fractions[] = {0, 1, 10, 999'999'999, 500'000'000, 123'456'789, 20'000};
  std::size_t k = 0;
  // A stride that is not a whole number of days, hours or minutes.
  for (auto s = first; s <= last; s += chr::seconds{86'400 * 113 + 3'671}, ++k) {
    const DateTime t = DateTime{s, fractions[k % std::size(fractions)], offsets[k % std::size(offsets)]};
    // The sweep bounds are UTC, so an offset can carry the local year past 9999 near the end,
    // where the four-digit pattern below no longer applies.
    if (!is_formattable(t)) continue;
    const auto local = t.local_seconds();
    // Rounding down matters before 1970, where the count is negative: one second before the epoch
    // must give the previous day and 86,399 seconds into it. Truncation would give the epoch day
    // and a negative time.
    const auto day = chr::floor<chr::days>(local);
    const chr::year_month_day ymd{day};
    const auto secs = (local - day).count();
    char want[64];
    int n = std::snprintf(want, sizeof want, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    if (t.nanos != 0) {
      // Nine padded digits are written, then trailing zeros are cut by moving n back: 20,000 ns
      // gives .000020000 and then .00002. The loop stops before the point because a nonzero count
      // has a nonzero digit.
      n += std::snprintf(want + n, sizeof want - n, ".%09u", t.nanos);
      while (want[n - 1] == '0') --n;
    }
    const auto off = t.offset.count();
    if (off == 0) {
      want[n++] = 'Z';
    } else {
      // The sign is taken off before dividing, because -1 / 60 is 0 and the hours would lose it.
      // With the absolute value, -1 minute gives -00:01.
      const auto abs = off < 0 ? -off : off;
      n += std::snprintf(want + n, sizeof want - n, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(abs / 60),
                         static_cast<int>(abs % 60));
    }
    // The length must be passed: after zeros are trimmed and Z is written over one of them, old
    // digits can still follow in the buffer. A fatal check stops at the first difference instead
    // of repeating it thousands of times.
    ASSERT_EQ(format_ts(t), std::string_view(want, n));
    ASSERT_EQ(parse_rfc3339(format_ts(t)), t);
  }
  // Guards the sweep itself, so a changed stride or bound cannot leave the test passing on a
  // handful of samples.
  EXPECT_GT(k, 30'000u);
}

// Both inputs have a valid year in their own offset, and to_utc moves them out. Half past midnight
// at +01:00 is 23:30 the day before, in year -1, whose sign takes one of the four places; the
// other case needs a fifth digit.
TEST(FormatTs, WritesYearsOutsideTheRangeSigned) {
  // Not RFC 3339; callers check is_formattable, but the text stays readable.
  EXPECT_EQ(format_ts(parsed("0000-01-01T00:30:00+01:00").to_utc()), "-001-12-31T23:30:00Z");
  EXPECT_EQ(format_ts(parsed("9999-12-31T23:30:00.5-01:00").to_utc()), "10000-01-01T00:30:00.5Z");
}

TEST(FormatTs, UtcFromSystemClockAndNow) {
  const auto tp = chr::sys_days{chr::year{2024} / 2 / 29} + chr::hours{23} + chr::seconds{59} +
                  chr::nanoseconds{10};
  // The cast is explicit because nanoseconds do not convert implicitly to a coarser clock tick.
  // The expected text keeps 10 ns, so the clock's tick has to be fine enough to hold them.
  EXPECT_EQ(format_ts(chr::system_clock::time_point(chr::duration_cast<chr::system_clock::duration>(
                tp.time_since_epoch()))),
            "2024-02-29T23:00:59.00000001Z");
  // The current time has no fixed expected value, so only its form is checked: UTC, and readable
  // by the parser.
  const std::string now = now_ts();
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_TRUE(parse_rfc3339(now).has_value()) << now;
}

TEST(FormatTs, WritesTheValueInItsOwnOffset) {
  // The same instant shown in two offsets.
  const DateTime utc = at(2025, 1, 1, 0, 30, 0);
  EXPECT_EQ(format_ts(utc.with_offset(minutes{-60})), "2024-12-31T23:30:00-01:00");
  EXPECT_EQ(compare_instants(utc, utc.with_offset(minutes{-60})), std::strong_ordering::equal);
  EXPECT_NE(utc, utc.with_offset(minutes{-60}));
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case {
    std::string_view text;
    std::string_view utc;  // format_ts of the instant in UTC
    // Checked apart from the instant, since converting to UTC would hide a lost offset.
    int offset_minutes;
  } cases[] = {
      {"2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", 0},
      {"2025-01-01t00:00:00z", "2025-01-01T00:00:00Z", 0},
      {"2025-01-01 00:00:00Z", "2025-01-01T00:00:00Z", 0},
      {"2025-01-01T00:00:00+02:00", "2024-12-31T22:00:00Z", 120},
      {"2025-01-01T00:00:00-05:30", "2025-01-01T05:30:00Z", -330},
      {"2025-01-01T00:00:00-00:00", "2025-01-01T00:00:00Z", 0},
      {"2025-01-01T00:00:00.5Z", "2025-01-01T00:00:00.5Z", 0},
      {"2025-01-01T00:00:00.120Z", "2025-01-01T00:00:00.12Z", 0},
      {"2025-01-01T00:00:00.000000001Z", "2025-01-01T00:00:00.000000001Z", 0},
      {"2025-01-01T00:00:00.1234567891234Z", "2025-01-01T00:00:00.123456789Z", 0},
      {"2024-02-29T23:59:59.999999999+23:59", "2024-02-29T00:00:59.999999999Z", 23 * 60 + 59},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_rfc3339(c.text);
    // Fatal, because the lines below dereference t.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->offset, minutes{c.offset_minutes});
    EXPECT_EQ(format_ts(t->to_utc()), c.utc);
  }
  // Round trip in the text's own offset.
  EXPECT_EQ(format_ts(parsed("2031-05-17T08:09:10.25+02:00")), "2031-05-17T08:09:10.25+02:00");
}

TEST(Rfc3339, RefusesMalformedText) {
  // Covers wrong shapes as well as well-shaped texts with a value out of range. The limits are
  // tight: +24:00 is refused while +23:59 is read elsewhere, and second 60 is refused, so a leap
  // second cannot be read.
  for (std::string_view text : {
           "", "2025-01-01", "2025-01-01T00:00:00", "2025-01-01T00:00Z", "2025-1-01T00:00:00Z",
           "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00+0200", "2025-01-01T00:00:00+02", "2025-01-01T00:00:00+24:00",
           "2025-01-01T00:00:00+02:60", "2025-01-01T24:00:00Z", "2025-01-01T00:60:00Z", "2025-01-01T23:59:60Z",
           "2025-02-29T00:00:00Z", "2024-02-30T00:00:00Z", "2025-13-01T00:00:00Z", "2025-00-10T00:00:00Z",
           "2025-01-00T00:00:00Z", "2025-01-01T00:00:00ZZ", " 2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z ",
           "2025-01-01X00:00:00Z", "+2025-01-01T00:00:00Z", "12025-01-01T00:00:00Z", "2025-01-01T00:00:00UTC",
           "2025-01-01T00:00:00+02:00x", "2025-01-01T0a:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

// The range is judged by the local year, so the same instant can be formattable in one offset and
// not in another.
TEST(Rfc3339, OffsetsCanLeaveTheFormattableRange) {
  const DateTime early = parsed("0000-01-01T00:30:00+01:00");
  EXPECT_TRUE(is_formattable(early));
  EXPECT_FALSE(is_formattable(early.to_utc()));  // the UTC instant is in year -1
  const DateTime late = parsed("9999-12-31T23:30:00-01:00");
  EXPECT_FALSE(is_formattable(late.to_utc()));
}

// The total length is fixed at ten bytes but the fields are not: a plus sign or leading zeros may
// make up the length, as in 1-1-000001.
TEST(CalendarDate, AcceptsTenByteDatesWithLooseNumbers) {
  struct Case {
    std::string_view text;
    int y;
    unsigned m, d;
  } ok[] = {{"2031-05-17", 2031, 5, 17}, {"2024-02-29", 2024, 2, 29}, {"0000-01-01", 0, 1, 1},
            {"+2031-5-17", 2031, 5, 17}, {"2031-+5-17", 2031, 5, 17}, {"2031-05-+7", 2031, 5, 7},
            {"1-1-000001", 1, 1, 1},     {"9999-12-31", 9999, 12, 31}, {"002031-5-7", 2031, 5, 7}};
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto d = parse_calendar_date(c.text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, chr::year{c.y} / c.m / c.d);
  }
  EXPECT_EQ(format_ts(start_of_day_utc(*parse_calendar_date("2031-05-17"))), "2031-05-17T00:00:00Z");
}

TEST(CalendarDate, RefusesOtherTexts) {
  // 2031-5-17 fails only for being nine bytes long. Ten-byte texts still fail on a minus sign, a
  // doubled sign, a fourth field, a year above 9999 or a day the month does not have.
  for (std::string_view text : {"2031-5-17", "2031-05-170", "2025-02-29", "2031-13-01", "2031-00-10", "2031-04-31",
                                "2031-05-00", "2031/05/17", "2031-05-1a", "20310-5-17", "99999-1-11", "2031--5-17",
                                "-031-05-17", "2031-05-17T", "2031-5-+-7", "++31-05-17", "2031-1-1-1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_calendar_date(text).has_value());
  }
}

// Past the last day the result becomes the final nanosecond of 9999 in the stored offset, not the
// original time of day. The huge counts catch narrowing before the clamp: ~0ull read as a signed
// 64-bit number is -1, which would step back a day.
TEST(DateArithmetic, AddsCalendarDaysInTheStoredOffset) {
  struct Case {
    std::string_view from;
    std::uint64_t days;
    std::string_view due;
  } cases[] = {
      {"2025-01-01T00:00:00Z", 90, "2025-04-01T00:00:00Z"},
      {"2024-01-01T00:00:00Z", 90, "2024-03-31T00:00:00Z"},  // leap year
      {"2024-02-28T12:00:00Z", 1, "2024-02-29T12:00:00Z"},
      {"2023-02-28T12:00:00Z", 1, "2023-03-01T12:00:00Z"},
      {"2024-12-31T23:59:59.5Z", 1, "2025-01-01T23:59:59.5Z"},
      {"2025-01-01T00:00:00+02:00", 90, "2025-04-01T00:00:00+02:00"},
      {"2025-01-31T23:30:00-01:00", 1, "2025-02-01T23:30:00-01:00"},  // UTC would already be Feb 1
      {"2025-01-01T00:00:00Z", 0, "2025-01-01T00:00:00Z"},
      {"9999-12-30T10:00:00Z", 1, "9999-12-31T10:00:00Z"},
      {"9999-12-30T10:00:00Z", 2, "9999-12-31T23:59:59.999999999Z"},
      {"2025-01-01T00:00:00+02:00", 4'294'967'295, "9999-12-31T23:59:59.999999999+02:00"},
      {"2025-01-01T00:00:00Z", 1ull << 31, "9999-12-31T23:59:59.999999999Z"},
      {"2025-01-01T00:00:00Z", ~0ull, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(format_ts(add_days_saturating(parsed(c.from), c.days)), c.due);
  }
}

TEST(DateArithmetic, AddsSecondsAndSaturates) {
  const DateTime now = parsed("2025-01-31T12:00:00.25Z");
  EXPECT_EQ(format_ts(add_seconds_saturating(now, 30 * 86'400)), "2025-03-02T12:00:00.25Z");
  EXPECT_EQ(format_ts(add_seconds_saturating(now, 60)), "2025-01-31T12:01:00.25Z");
  EXPECT_EQ(format_ts(add_seconds_saturating(now, -86'400)), "2025-01-30T12:00:00.25Z");
  // Adding either extreme directly to the seconds would overflow a signed 64-bit count, so the
  // limit must be applied without forming that sum. Saturating downwards also drops the quarter
  // second.
  EXPECT_EQ(format_ts(add_seconds_saturating(now, INT64_MAX)), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_ts(add_seconds_saturating(now, INT64_MIN)), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_ts(add_seconds_saturating(parsed("9999-12-31T23:00:00+01:00"), 7200)),
            "9999-12-31T23:59:59.999999999+01:00");
}

TEST(DateArithmetic, WholeDaysTruncateTowardZero) {
  const DateTime now = parsed("2025-06-15T12:00:00Z");
  // Nanoseconds must enter before the division. For 2025-06-14T12:00:00.000000001Z the whole
  // seconds alone differ by -86,400, a full day back, but the true gap is a nanosecond shorter and
  // counts as 0. Rounding down instead of toward zero would turn 36 hours past into -2.
  struct Case {
    std::string_view due;
    std::int64_t days;
  } cases[] = {
      {"2025-06-17T00:00:00Z", 1},             // 36 hours ahead
      {"2025-06-15T00:00:00Z", 0},             // 12 hours past
      {"2025-06-14T11:00:00Z", -1},            // 25 hours past
      {"2025-06-14T00:00:00Z", -1},            // 36 hours past
      {"2025-06-16T12:00:00Z", 1},             // exactly one day
      {"2025-06-16T11:59:59.999999999Z", 0},   // a nanosecond short
      {"2025-06-14T12:00:00.000000001Z", 0},   // a nanosecond short, backwards
      {"2025-06-16T14:00:00+02:00", 1},        // offsets compare as instants
      {"2025-06-15T12:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due);
    EXPECT_EQ(whole_days_between(now, parsed(c.due)), c.days);
  }
  // The addition saturates at the end of 9999, about 2.91 million days ahead. That gap fits 64
  // bits in seconds but not in nanoseconds, so the difference cannot be taken as one 64-bit
  // nanosecond count.
  const DateTime far = add_days_saturating(now, 4'294'967'295);
  EXPECT_GT(whole_days_between(now, far), 2'900'000);
}

TEST(DateTime, InstantOrderIgnoresOffsetButTextOrderDoesNot) {
  const DateTime a = parsed("2025-01-01T00:00:00Z");
  const DateTime b = parsed("2025-01-01T00:00:00.5Z");
  EXPECT_EQ(compare_instants(a, b), std::strong_ordering::less);
  // A fraction's "." sorts before "Z": text order is wrong between lengths.
  EXPECT_GT(format_ts(a), format_ts(b));
  // 02:00 at +02:00 is midnight UTC, so these are equal as instants although their texts differ.
  // Code that sorts by time needs compare_instants, not the formatted strings.
  EXPECT_EQ(compare_instants(parsed("2025-01-01T02:00:00+02:00"), a), std::strong_ordering::equal);
}

}  // namespace
}  // namespace tresk::base
