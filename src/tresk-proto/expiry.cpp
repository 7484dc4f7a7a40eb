#include "tresk/proto/expiry.hpp"

#include "tresk/base/time.hpp"

namespace tresk::proto {

std::optional<std::int64_t> expiry_days_remaining(std::string_view expires_at,
                                                  std::chrono::system_clock::time_point now) {
  const auto at = base::parse_rfc3339(expires_at);
  if (!at) return std::nullopt;
  // Whole seconds on both sides, so the truncation toward zero is exact.
  const auto now_s = std::chrono::floor<std::chrono::seconds>(now);
  const auto now_nanos =
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_s).count());
  std::int64_t secs = (at->seconds.time_since_epoch() - now_s.time_since_epoch()).count();
  std::int64_t nanos = static_cast<std::int64_t>(at->nanos) - now_nanos;
  // Carry the sub-second part so `secs` is the duration truncated toward zero.
  if (secs > 0 && nanos < 0) {
    --secs;
  } else if (secs < 0 && nanos > 0) {
    ++secs;
  }
  return secs / 86400;
}

std::optional<std::int64_t> expiry_days_remaining(std::string_view expires_at) {
  return expiry_days_remaining(expires_at, std::chrono::system_clock::now());
}

}  // namespace tresk::proto
