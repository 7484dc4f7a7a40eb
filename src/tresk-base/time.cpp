/*
 * Converts between DateTime, civil fields and text, and does saturating arithmetic on timestamps.
 * A DateTime keeps the UTC second, the nanoseconds within it and an offset that affects only how
 * it is shown; local time is always UTC plus offset. Parsing checks the fields and goes through
 * from_civil, while formatting and saturation work on local time, so the limits of years 0 to 9999
 * apply to the date as written, not to its UTC value. Comparison and day counts use the UTC parts
 * alone.
 */
#include "tresk/base/time.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tresk::base {

namespace chr = std::chrono;

namespace {

constexpr std::uint32_t kMaxNanos = 999'999'999;
constexpr chr::local_days kFirstDay{chr::year{0} / chr::January / 1};
constexpr chr::local_days kLastDay{chr::year{9999} / chr::December / 31};
constexpr chr::local_seconds kFirstSecond{kFirstDay};
constexpr chr::local_seconds kLastSecond{kLastDay + chr::seconds{86'399}};

// The inverse of DateTime::local_seconds(): 12:00 at +02:00 is stored as 10:00 UTC with an offset
// of 120 minutes.
DateTime from_local(chr::local_seconds local, std::uint32_t nanos, chr::minutes offset) {
  return DateTime{chr::sys_seconds{local.time_since_epoch() - offset}, nanos, offset};
}

DateTime last_representable(chr::minutes offset) { return from_local(kLastSecond, kMaxNanos, offset); }

// Reads exactly `n` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Text that ends too early is a failed read, so callers may ask for positions past the end.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

DateTime DateTime::from_sys(chr::system_clock::time_point tp) {
  // floor, not truncation, keeps the nanoseconds non-negative before 1970 too: 0.25 s before the
  // epoch becomes second -1 with 750,000,000 ns.
  const auto secs = chr::floor<chr::seconds>(tp);
  const auto ns = chr::duration_cast<chr::nanoseconds>(tp - secs).count();
  return DateTime{chr::sys_seconds{secs.time_since_epoch()}, static_cast<std::uint32_t>(ns), chr::minutes{0}};
}

DateTime DateTime::from_civil(chr::year_month_day date, int hour, int minute, int second, std::uint32_t nanos,
                              chr::minutes offset) {
  // The fields are summed without a range check, so hour 24 would run into the next day. Callers
  // with outside input check it first, as parse_rfc3339 does.
  const chr::local_seconds local =
      chr::local_days{date} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second};
  return from_local(local, nanos, offset);
}

chr::local_seconds DateTime::local_seconds() const {
  return chr::local_seconds{seconds.time_since_epoch() + offset};
}

// The day as seen at the offset: 23:30 UTC with +01:00 already belongs to the next date.
chr::year_month_day DateTime::local_date() const {
  return chr::year_month_day{chr::floor<chr::days>(local_seconds())};
}

// Keeps the instant and changes only the local time it is shown in.
DateTime DateTime::with_offset(chr::minutes new_offset) const { return DateTime{seconds, nanos, new_offset}; }

// The offset takes no part, so 12:00+02:00 and 10:00Z compare equal.
std::strong_ordering compare_instants(const DateTime& a, const DateTime& b) {
  if (auto c = a.seconds <=> b.seconds; c != 0) return c;
  return a.nanos <=> b.nanos;
}

namespace {

// Writes `n` decimal digits of `v`, zero-padded, ending at `end`.
void put_digits(char* end, std::uint32_t v, int n) {
  // Fills from right to left and drops digits beyond `n`: 7 with n = 2 gives "07", and 123 would
  // give "23".
  for (int i = 0; i < n; ++i) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Out of years 0000-9999 (or with fields no DateTime of ours holds), fmt
// writes the year signed or wider; the fixed-width writer does not try.
std::string format_wide(const DateTime& t) {
  const chr::local_seconds local = t.local_seconds();
  const auto day = chr::floor<chr::days>(local);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::seconds> tod{local - day};

  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                 tod.minutes().count(), tod.seconds().count());
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  const auto off = t.offset.count();
  if (off == 0) {
    out.push_back('Z');
  } else {
    const auto abs = off < 0 ? -off : off;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", off < 0 ? '-' : '+', abs / 60, abs % 60);
  }
  return fmt::to_string(out);
}

}  // namespace

// Every record a vault writes is stamped through here, so it is written
// without fmt: fixed-width fields straight into one buffer.
std::string format_ts(const DateTime& t) {
  // The check guards the buffer below, whose fields have fixed widths.
  if (!is_formattable(t)) return format_wide(t);
  const chr::local_seconds local = t.local_seconds();
  const auto day = chr::floor<chr::days>(local);
  const chr::year_month_day ymd{day};
  // Never negative, as the day was floored: 0 to 86,399 also for dates before 1970.
  const auto secs = static_cast<std::uint32_t>((local - day).count());

  // YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+HH:MM
  char buf[35] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0'};
  put_digits(buf + 4, static_cast<std::uint32_t>(static_cast<int>(ymd.year())), 4);
  put_digits(buf + 7, static_cast<unsigned>(ymd.month()), 2);
  put_digits(buf + 10, static_cast<unsigned>(ymd.day()), 2);
  put_digits(buf + 13, secs / 3600, 2);
  put_digits(buf + 16, secs / 60 % 60, 2);
  put_digits(buf + 19, secs % 60, 2);
  std::size_t n = 19;
  if (t.nanos != 0) {
    buf[n++] = '.';
    // For 250,000,000 ns the nine digits end at n = 29, and dropping seven zeros leaves n = 22,
    // that is ".25". The trimming stops in time because a non-zero value has a non-zero digit.
    put_digits(buf + n + 9, t.nanos, 9);
    n += 9;
    while (buf[n - 1] == '0') --n;
  }
  const auto off = t.offset.count();
  if (off == 0) {
    buf[n++] = 'Z';
  } else {
    const auto abs = static_cast<std::uint32_t>(off < 0 ? -off : off);
    // The sign goes at n, the hours at n + 1 and the minutes at n + 4: an offset of -90 gives
    // "-01:30". With a full fraction this ends exactly at the buffer's 35 bytes.
    buf[n] = off < 0 ? '-' : '+';
    buf[n + 3] = ':';
    put_digits(buf + n + 3, abs / 60, 2);
    put_digits(buf + n + 6, abs % 60, 2);
    n += 6;
  }
  return std::string(buf, n);
}

std::string format_ts(chr::system_clock::time_point tp) { return format_ts(DateTime::from_sys(tp)); }

// Sets the limits the fixed-width writer relies on: nanoseconds of nine digits, an offset strictly
// within a day either way, and a local year of four digits without a sign.
bool is_formattable(const DateTime& t) {
  if (t.nanos > kMaxNanos) return false;
  if (t.offset <= chr::minutes{-24 * 60} || t.offset >= chr::minutes{24 * 60}) return false;
  const chr::local_seconds local = t.local_seconds();
  return local >= kFirstSecond && local <= kLastSecond;
}

DateTime now_utc() { return DateTime::from_sys(chr::system_clock::now()); }

std::string now_ts() { return format_ts(now_utc()); }

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  // Fixed-width head: YYYY-MM-DDTHH:MM:SS
  if (s.size() < 20) return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                 chr::day{static_cast<unsigned>(*day)}};
  // Second 60 is refused, so a leap second does not parse. The date check turns down days such as
  // 30 February.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, not rounded, which also keeps the value
      // within 32 bits.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    const std::size_t n = pos - start;
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" gives 25, then seven steps make it
    // 250,000,000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }

  // A zone is required; a fraction may have used up the rest of the text.
  if (pos >= s.size()) return std::nullopt;
  chr::minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The order matters: s[pos + 3] is read only once the minutes at pos + 4 are known to exist.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = chr::minutes{*oh * 60 + *om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return DateTime::from_civil(date, *hour, *minute, *second, nanos, offset);
}

// The whole text must be 10 bytes, but the fields need not be 4, 2 and 2 wide, and each may carry
// one leading plus: "+2024-1-02" gives 2 January 2024.
std::optional<chr::year_month_day> parse_calendar_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  long parts[3] = {0, 0, 0};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    // Stops a fourth field before it would be written past the array.
    if (part >= 3) return std::nullopt;
    std::size_t end = text.find('-', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(pos, end - pos);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    // Also refuses a leading, doubled or trailing '-', since each leaves an empty field.
    if (field.empty()) return std::nullopt;
    long v = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');  // at most 8 digits fit in 10 bytes with two separators
    }
    parts[part++] = v;
    if (end == text.size()) break;
    pos = end + 1;
  }
  // The ranges are checked before the casts, because chrono's day and month hold only small
  // values. Day 0 gets through here and is caught by ok() below.
  if (part != 3 || parts[0] > 9999 || parts[1] < 1 || parts[1] > 12 || parts[2] > 31) return std::nullopt;
  const chr::year_month_day ymd{chr::year{static_cast<int>(parts[0])}, chr::month{static_cast<unsigned>(parts[1])},
                                chr::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

DateTime start_of_day_utc(chr::year_month_day date) { return DateTime::from_civil(date, 0, 0, 0); }

DateTime add_days_saturating(const DateTime& t, std::uint64_t days) {
  const chr::local_seconds local = t.local_seconds();
  const auto day = chr::floor<chr::days>(local);
  const auto room = (kLastDay - day).count();  // negative when already past the end
  // A negative room is tested first, as the cast would turn it into a huge number. From 9999-12-30
  // the room is 1: one day more keeps the time of day, two give the last representable moment.
  if (room < 0 || days > static_cast<std::uint64_t>(room)) return last_representable(t.offset);
  const auto advanced = local + chr::days{static_cast<chr::days::rep>(days)};
  return from_local(advanced, t.nanos, t.offset);
}

DateTime add_seconds_saturating(const DateTime& t, std::int64_t seconds) {
  const chr::local_seconds local = t.local_seconds();
  // Both sides of the range are ~3e11 s from the epoch, so overflow is only a
  // concern for absurd deltas; clamp those first.
  constexpr std::int64_t kSpan = 400'000'000'000;
  // The whole range spans about 3.2e11 s, so a larger step leaves it from any time inside, and
  // returning here keeps the addition below from overflowing.
  if (seconds > kSpan) return last_representable(t.offset);
  if (seconds < -kSpan) return from_local(kFirstSecond, 0, t.offset);
  const chr::local_seconds moved = local + chr::seconds{seconds};
  if (moved > kLastSecond) return last_representable(t.offset);
  // Below the range the result is its first second with zero nanoseconds, again at the caller's
  // offset.
  if (moved < kFirstSecond) return from_local(kFirstSecond, 0, t.offset);
  return from_local(moved, t.nanos, t.offset);
}

std::int64_t whole_days_between(const DateTime& from, const DateTime& to) {
  std::int64_t secs = (to.seconds - from.seconds).count();
  // Widened to signed first, since the difference of two unsigned values would wrap.
  std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // Give both parts the same sign so that truncating the seconds truncates the whole.
  if (secs > 0 && nanos < 0) {
    // From x.5 s to 86,400 s later at x.25 s the parts are 86,400 and -250,000,000; taking one
    // second off gives 86,399 and so 0 whole days.
    --secs;
  } else if (secs < 0 && nanos > 0) {
    // The mirror case, so that swapping the arguments only changes the sign of the result.
    ++secs;
  }
  return secs / 86'400;
}

}  // namespace tresk::base
