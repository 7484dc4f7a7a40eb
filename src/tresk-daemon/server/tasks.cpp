#include "server/tasks.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server/external.hpp"
#include "tresk/base/run.hpp"
#include "server/frame.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd::server";
constexpr auto kDateTimeout = std::chrono::seconds(5);

// Calls `run` at once and then every `period` after the first call.
template <class Run>
asio::awaitable<void> every(std::chrono::steady_clock::duration period, Run run) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // An absolute deadline keeps the time spent in `run` from shifting the schedule. With a period
    // of 30 s and a first run of 70 s, the deadlines 30 and 60 have passed and fire at once, then
    // the wait resumes for 90.
    timer.expires_at(next);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The error lands in `ec` instead of being thrown, so a cancelled wait ends the loop without a
    // last run.
    if (ec == asio::error::operation_aborted) co_return;
    co_await run();
    next += period;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself: callers pass digits that `all_digits` accepted, at most four of them, so
// the sum cannot overflow. A leading zero is harmless: "09" gives 9.
unsigned to_number(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

asio::awaitable<void> idle_lock_task(std::shared_ptr<State> state, std::uint64_t idle_secs) {
  // The reference captures point into this coroutine's frame, which stays alive while `every` is
  // awaited below.
  auto run = [&]() -> asio::awaitable<void> { co_await state->maybe_auto_lock(idle_secs); };
  co_await every(kIdleLockPeriod, run);
}

std::chrono::seconds purge_period() {
  const char* v = std::getenv("TRESK_PURGE_PERIOD_SECS");
  // The length is tested before the conversion: "0060" gives 60 s, while "00060" falls back to the
  // default.
  if (v == nullptr || !all_digits(v) || std::string_view(v).size() > 4) return kPurgePeriod;
  const unsigned secs = to_number(v);
  // A period of zero would leave `next` unmoved in `every`, and the loop would run without a
  // pause.
  if (secs < 1 || secs > kPurgePeriod.count()) return kPurgePeriod;
  return std::chrono::seconds(secs);
}

asio::awaitable<void> purge_task(std::shared_ptr<State> state, std::chrono::seconds period) {
  auto run = [&]() -> asio::awaitable<void> { co_await purge_once(state); };
  co_await every(period, run);
}

asio::awaitable<void> rotation_task(std::shared_ptr<State> state) {
  const RotationHooks hooks = system_rotation_hooks();
  auto run = [&]() -> asio::awaitable<void> { co_await rotation_check_once(state, hooks); };
  co_await every(kRotationPeriod, run);
}

asio::awaitable<void> purge_once(std::shared_ptr<State> state) {
  auto step = [](vault::Vault& v) { return v.purge_expired(); };
  auto purged = co_await state->with_vault_background(step);
  if (!purged) {
    // A locked vault is an ordinary state, so it ends the run without a log line.
    if (!purged.error().is_locked()) {
      base::log::warn(kTarget, "purge_expired failed", {{"error", purged.error().message()}});
    }
    co_return;
  }
  Call call{state, std::nullopt};
  for (auto& [name, record] : *purged) {
    base::log::info(kTarget, "auto-purged expired soft-delete", {{"name", name}, {"record", record}});
    co_await audit(call, name, "purge_auto", "ok");
  }
}

std::optional<LocalHour> parse_local_hour(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // The split is at the first space, so with two spaces the hour part starts with a blank and
  // fails the digit test.
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, space);
  const std::string_view hour = text.substr(space + 1);
  // The length test comes first because it makes the fixed positions below valid to index.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  if (!all_digits(hour) || hour.size() > 3 || to_number(hour) > 255) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(to_number(y))),
                                        std::chrono::month(to_number(m)), std::chrono::day(to_number(d))};
  // Refuses well-shaped dates that no calendar has, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return LocalHour{ymd, to_number(hour)};
}

RotationHooks system_rotation_hooks() {
  RotationHooks hooks;
  hooks.local_date_hour = []() -> asio::awaitable<std::optional<std::string>> {
    std::vector<std::string> argv{"date", "+%Y-%m-%d %H"};
    const base::RunOptions options{.timeout = kDateTimeout, .capture_output = true};
    auto r = co_await base::run_program(std::move(argv), options);
    if (!r || r->exit_status != 0) co_return std::nullopt;
    co_return std::string(r->out.view());
  };
  hooks.notify = [](std::string message) -> asio::awaitable<void> {
    co_await notify_rotation_overdue(std::move(message));
  };
  return hooks;
}

std::string rotation_message(const std::vector<std::string>& overdue) {
  if (overdue.size() == 1) return fmt::format("{} is overdue for rotation", overdue.front());
  return fmt::format("{} secrets are overdue for rotation", overdue.size());
}

asio::awaitable<bool> rotation_check_once(std::shared_ptr<State> state, const RotationHooks& hooks) {
  auto text = co_await hooks.local_date_hour();
  if (!text || !base::unicode::is_valid_utf8(*text)) co_return false;
  auto now = parse_local_hour(*text);
  if (!now || now->hour < 9) co_return false;

  auto step = [](vault::Vault& v) { return v.list_metadata(false); };
  // An error here returns before the day is claimed, so a later check on the same date can still
  // notify.
  auto metas = co_await state->with_vault_background(step);
  if (!metas) co_return false;
  std::vector<std::string> overdue;
  for (const auto& meta : *metas) {
    // Zero days remaining is not yet overdue; the count has to fall below zero.
    if (meta.rotation && meta.rotation->days_remaining < 0) overdue.push_back(meta.name);
  }
  if (overdue.empty()) co_return false;
  // Claimed last, so that a day with nothing overdue stays open for a secret that becomes overdue
  // in a later hour.
  if (!co_await state->claim_rotation_notice_day(now->date)) co_return false;

  co_await hooks.notify(rotation_message(overdue));
  base::log::info(kTarget, "surfaced rotation-overdue notification", {{"count", overdue.size()}});
  co_return true;
}

}  // namespace tresk::daemon::server
