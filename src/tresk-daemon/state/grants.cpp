// Grants and pending approvals.

#include <algorithm>
#include <iterator>

#include "tresk/base/codec.hpp"
#include "tresk/base/time.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon {
namespace {

// A grant is already over at the very instant it expires. The caller must hold the state lock, as
// for the two helpers below.
void sweep_grants(std::map<GrantKey, Grant>& grants, Instant now) {
  std::erase_if(grants, [now](const auto& entry) { return now >= entry.second.expires; });
}

// Age is measured from created, not from the requested_at text, and reaching the full lifetime is
// enough to be dropped.
void sweep_approvals(std::map<std::string, PendingApproval, std::less<>>& approvals, Instant now) {
  std::erase_if(approvals, [now](const auto& entry) { return now - entry.second.created >= kPendingApprovalLifetime; });
}

// Uses the grant under `key` if it has a use left.
bool use_grant(std::map<GrantKey, Grant>& grants, const GrantKey& key) {
  auto it = grants.find(key);
  if (it == grants.end()) return false;
  // No value means unlimited uses until expiry. This refers into the map entry, so it must not be
  // touched after the erase below: a count of 1 drops to 0, the entry goes, and the call still
  // reports success.
  std::optional<std::uint32_t>& uses = it->second.remaining_uses;
  if (!uses) return true;
  if (*uses == 0) return false;
  if (--*uses == 0) grants.erase(it);
  return true;
}

}  // namespace

asio::awaitable<void> State::grant_approval(std::optional<std::string> session, std::string name,
                                            std::uint64_t ttl_secs, bool once) {
  auto guard = co_await state_lock_.lock();
  Grant grant{add_saturating(clock_->now(), ttl_secs), once ? std::optional<std::uint32_t>(1) : std::nullopt};
  // There is one grant per session and name, so granting again replaces the expiry and the uses
  // instead of adding to them; a single-use grant can thus take the place of an unlimited one.
  inner_.grants.insert_or_assign(GrantKey{std::move(session), std::move(name)}, grant);
}

asio::awaitable<bool> State::consume_approval_grant(std::optional<std::string> session, std::string name) {
  auto guard = co_await state_lock_.lock();
  // use_grant does not look at the expiry, so expired grants have to be gone before it runs.
  sweep_grants(inner_.grants, clock_->now());
  GrantKey key{std::move(session), std::move(name)};
  // The session's own grant is spent first, and the one without a session is tried only if that
  // fails. With a single-use grant of each kind, a session gets two uses, while a caller without a
  // session gets one.
  if (key.session && use_grant(inner_.grants, key)) co_return true;
  key.session.reset();
  co_return use_grant(inner_.grants, key);
}

asio::awaitable<std::vector<proto::ipc::GrantInfo>> State::list_grants_in(bool all, std::optional<std::string> session) {
  const GrantScope scope{all, std::move(session)};
  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_grants(inner_.grants, now);
  std::vector<proto::ipc::GrantInfo> rows;
  for (const auto& [key, grant] : inner_.grants) {
    if (!scope.covers(key)) continue;
    rows.push_back({.name = key.name,
                    .session_scoped = key.session.has_value(),
                    .expires_in_secs = whole_seconds_between(now, grant.expires),
                    .remaining_uses = grant.remaining_uses});
  }
  // Soonest to expire comes first, then by name. Rows equal in both, such as one name granted to
  // two sessions, come in no fixed order.
  std::ranges::sort(rows, [](const auto& a, const auto& b) {
    return std::tie(a.expires_in_secs, a.name) < std::tie(b.expires_in_secs, b.name);
  });
  co_return rows;
}

asio::awaitable<std::vector<proto::ipc::GrantInfo>> State::list_grants(std::optional<std::string> session) {
  // Not a coroutine itself: it returns the awaitable of list_grants_in, which owns the moved
  // session.
  return list_grants_in(false, std::move(session));
}

asio::awaitable<std::size_t> State::release_grants_in(bool all, std::optional<std::string> session,
                                                      std::optional<std::string> name) {
  const GrantScope scope{all, std::move(session)};
  auto guard = co_await state_lock_.lock();
  // Sweeping first keeps expired grants out of the number returned.
  sweep_grants(inner_.grants, clock_->now());
  co_return std::erase_if(inner_.grants, [&](const auto& entry) {
    return scope.covers(entry.first) && (!name || entry.first.name == *name);
  });
}

asio::awaitable<std::optional<std::string>> State::register_pending_approval(std::string name, std::optional<std::string> session,
                                                              std::optional<std::string> cwd,
                                                              std::optional<std::string> reason) {
  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  // Must come before the search and the size check, so that an expired request is neither handed
  // out again nor takes up room.
  sweep_approvals(inner_.pending_approvals, now);
  for (auto& [id, pending] : inner_.pending_approvals) {
    // Asking again for the same name and session returns the existing id. The cwd is not compared,
    // and the first one stays.
    if (pending.name != name || pending.session_id != session) continue;
    // A later reason only fills a gap. The creation time is left alone, so repeating a request
    // does not prolong it.
    if (!pending.reason) pending.reason = std::move(reason);
    co_return id;
  }
  // Checked after the search, so a repeated request still gets its id when the table is full.
  if (inner_.pending_approvals.size() >= kMaxPendingApprovals) co_return std::nullopt;
  std::string id = base::new_uuid_v4();
  // Two clocks are stored: wall time as text for display and sorting, and now for the lifetime.
  inner_.pending_approvals.emplace(id, PendingApproval{.name = std::move(name),
                                                       .requested_at = base::format_ts(clock_->wall_now()),
                                                       .session_id = std::move(session),
                                                       .cwd = std::move(cwd),
                                                       .reason = std::move(reason),
                                                       .created = now});
  co_return id;
}

asio::awaitable<std::vector<proto::ipc::PendingApprovalInfo>> State::list_pending_approvals() {
  auto guard = co_await state_lock_.lock();
  sweep_approvals(inner_.pending_approvals, clock_->now());
  std::vector<proto::ipc::PendingApprovalInfo> rows;
  rows.reserve(inner_.pending_approvals.size());
  for (const auto& [id, p] : inner_.pending_approvals)
    rows.push_back({.id = id,
                    .name = p.name,
                    .session_id = p.session_id,
                    .cwd = p.cwd,
                    .reason = p.reason,
                    .requested_at = p.requested_at});
  // Newest first, by comparing the timestamp text that format_ts produced for each row.
  std::ranges::sort(rows, std::ranges::greater{}, &proto::ipc::PendingApprovalInfo::requested_at);
  co_return rows;
}

asio::awaitable<std::optional<PendingApproval>> State::take_pending_approval(std::string id) {
  auto guard = co_await state_lock_.lock();
  // Finding and removing happen under one lock, so of two callers with the same id only one
  // receives the request.
  auto node = inner_.pending_approvals.extract(id);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

asio::awaitable<void> State::clear_pending_for_name(std::string name) {
  auto guard = co_await state_lock_.lock();
  // Drops the requests of every session for this name, not just those of one.
  std::erase_if(inner_.pending_approvals, [&](const auto& entry) { return entry.second.name == name; });
}

}  // namespace tresk::daemon
