// Appends to the audit log, its pages, and one secret's usage statistics.

#include <algorithm>
#include <unordered_map>

#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon {
namespace {

// Counts the newest entries of all secrets together, so entries of the named secret that lie
// deeper in the log are left out even when they are under 30 days old.
constexpr std::size_t kStatsEntries = 10000;
constexpr std::int64_t kWindow30d = 2592000;
constexpr std::int64_t kWindow7d = 604800;
constexpr std::size_t kToolRows = 8;

// Whole seconds from `ts` to `now`, truncated toward zero.
std::int64_t age_seconds(const base::DateTime& ts, std::chrono::system_clock::time_point now) {
  // Rounding down rather than toward zero keeps now_ns between 0 and 999,999,999 even for a time
  // before the epoch.
  const auto now_s = std::chrono::floor<std::chrono::seconds>(now);
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_s).count();
  const std::int64_t secs = now_s.time_since_epoch().count() - ts.seconds.time_since_epoch().count();
  const std::int64_t nanos = now_ns - static_cast<std::int64_t>(ts.nanos);
  // The difference of whole seconds is one too far from zero when the fractions point the other
  // way: from 10.7 to 12.2 gives secs 2 and nanos -0.5 s, so the age is 1. A timestamp half a
  // second ahead comes out as 0, not -1.
  if (secs > 0 && nanos < 0) return secs - 1;
  if (secs < 0 && nanos > 0) return secs + 1;
  return secs;
}

// Matching is exact and case-sensitive, and whatever is neither "ok" nor "denied" lands in error,
// so the three counters always add up to the entries counted.
void count_outcome(proto::ipc::UsageBucket& bucket, std::string_view outcome) {
  if (outcome == "ok") {
    ++bucket.ok;
  } else if (outcome == "denied") {
    ++bucket.denied;
  } else {
    ++bucket.error;
  }
}

// Compares text, not time, so the timestamps need one common layout for the greatest string to be
// the latest moment.
void keep_latest(std::optional<std::string>& latest, const std::string& ts) {
  if (!latest || *latest < ts) latest = ts;
}

proto::ipc::SecretStats stats_of(const std::vector<proto::AuditEntry>& entries, std::string_view name,
                                 std::chrono::system_clock::time_point now) {
  proto::ipc::SecretStats stats;
  std::unordered_map<std::string, std::uint32_t> by_tool;
  for (const proto::AuditEntry& e : entries) {
    if (!e.secret_name || *e.secret_name != name) continue;
    const auto ts = base::parse_rfc3339(e.ts);
    if (!ts) continue;
    const std::int64_t age = age_seconds(*ts, now);
    // Both limits are inclusive in whole seconds: an age of 2592000 counts and 2592001 does not. A
    // negative age means at least one full second in the future.
    if (age < 0 || age > kWindow30d) continue;
    count_outcome(stats.last_30d, e.outcome);
    if (age <= kWindow7d) count_outcome(stats.last_7d, e.outcome);
    ++by_tool[e.tool];
    if (e.outcome == "ok" && e.tool == "resolve") keep_latest(stats.last_resolved_at, e.ts);
    if (e.outcome == "ok" && e.tool == "reveal") keep_latest(stats.last_revealed_at, e.ts);
  }
  for (auto& [tool, count] : by_tool) stats.by_tool_30d.push_back({.tool = tool, .count = count});
  // The map has no dependable order, so ties are settled by tool name; the sort must come before
  // the cut to kToolRows, or arbitrary tools would be dropped.
  std::ranges::sort(stats.by_tool_30d, [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.tool < b.tool;
  });
  if (stats.by_tool_30d.size() > kToolRows) stats.by_tool_30d.resize(kToolRows);
  return stats;
}

}  // namespace

asio::awaitable<std::expected<void, audit::AuditError>> State::audit_checked(proto::AuditEntry entry) {
  co_return co_await audit_.append(entry);
}

asio::awaitable<void> State::audit(proto::AuditEntry entry) {
  // The failure ends here as a warning; a caller that must react to a lost entry has to use
  // audit_checked.
  auto written = co_await audit_checked(std::move(entry));
  if (!written) base::log::warn("treskd::state", "failed to persist audit entry", {{"error", written.error().to_string()}});
}

// The readers below run on the caller's worker without the state lock: the
// log's own lock keeps rotations from moving files under them.
asio::awaitable<std::vector<proto::AuditEntry>> State::audit_page(std::size_t limit, std::size_t offset) {
  auto page = audit_.log().tail_page(limit, offset);
  // A failed read looks the same to the caller as a page past the end of the log.
  if (!page) co_return std::vector<proto::AuditEntry>{};
  co_return std::move(*page);
}

asio::awaitable<std::vector<proto::AuditEntry>> State::audit_tail(std::size_t limit) { return audit_page(limit, 0); }

asio::awaitable<proto::ipc::SecretStats> State::describe_stats(std::string name) {
  const auto now = clock_->wall_now();
  auto entries = audit_.log().newest_entries(kStatsEntries);
  if (!entries) co_return proto::ipc::SecretStats{};
  co_return stats_of(*entries, name, now);
}

}  // namespace tresk::daemon
