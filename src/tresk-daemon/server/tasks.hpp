#pragma once
// The daemon's periodic tasks: the idle lock (every 30 s), the purge of
// expired trash (hourly) and the daily rotation-overdue notice (hourly
// check). Each loop fires at once and then on whole periods after its start;
// a late tick is delivered, not skipped. The single runs are separate so
// that tests drive them on a manual clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/daemon/state.hpp"

namespace tresk::daemon::server {

inline constexpr auto kIdleLockPeriod = std::chrono::seconds(30);
inline constexpr auto kPurgePeriod = std::chrono::seconds(3600);
inline constexpr auto kRotationPeriod = std::chrono::seconds(3600);

asio::awaitable<void> idle_lock_task(std::shared_ptr<State> state, std::uint64_t idle_secs);
// The purge period: TRESK_PURGE_PERIOD_SECS when it is a whole number of
// seconds from 1 to 3600, else 3600. Purging sooner only removes items that
// are already due, so a shorter period (tests, a busy trash) is harmless.
std::chrono::seconds purge_period();
asio::awaitable<void> purge_task(std::shared_ptr<State> state, std::chrono::seconds period = kPurgePeriod);
asio::awaitable<void> rotation_task(std::shared_ptr<State> state);

// One purge run: every trashed secret past its purge time goes, each logged
// and audited as `purge_auto`. A locked vault is left alone.
asio::awaitable<void> purge_once(std::shared_ptr<State> state);

// The local date and hour, as `date +%Y-%m-%d %H` prints them.
struct LocalHour {
  std::chrono::year_month_day date;
  unsigned hour = 0;
};
// Reads "2025-03-07 09" (white space around allowed); nothing for any other
// shape, so an unexpected `date` switches the check off for that run.
std::optional<LocalHour> parse_local_hour(std::string_view text);

struct RotationHooks {
  // The output of `date`, or nothing when it could not be run.
  std::function<asio::awaitable<std::optional<std::string>>()> local_date_hour;
  std::function<asio::awaitable<void>(std::string)> notify;
};
// The real programs: `date` and `notify-send`, each with a time limit.
RotationHooks system_rotation_hooks();

// "{} is overdue for rotation" / "{} secrets are overdue for rotation".
std::string rotation_message(const std::vector<std::string>& overdue);

// One rotation check; whether a notice was shown.
asio::awaitable<bool> rotation_check_once(std::shared_ptr<State> state, const RotationHooks& hooks);

}  // namespace tresk::daemon::server
