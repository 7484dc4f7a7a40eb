#pragma once
// How far off a credential's own expiry is, in whole days.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tresk::proto {

// Whole days from `now` to the RFC 3339 date-time `expires_at`, each step
// truncated toward zero (36 hours ahead is 1, 25 hours past is -1). Nothing
// when the text is not a full date-time; a date alone is not one.
std::optional<std::int64_t> expiry_days_remaining(std::string_view expires_at,
                                                  std::chrono::system_clock::time_point now);
std::optional<std::int64_t> expiry_days_remaining(std::string_view expires_at);

}  // namespace tresk::proto
