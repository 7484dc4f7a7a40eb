// Reveal requests, purge tokens and pairing sessions: short-lived entries
// that carry something from one request to a later one.

#include <algorithm>
#include <array>

#include "tresk/base/codec.hpp"
#include "tresk/base/time.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon {
namespace {

// The caller holds the state lock for this and the two sweeps below. An entry lapses at exactly
// its lifetime: with 60 s, it is still there at 59 s and gone at 60 s.
void sweep_reveals(std::map<std::string, PendingReveal, std::less<>>& reveals, Instant now) {
  std::erase_if(reveals, [now](const auto& entry) { return now - entry.second.created >= kPendingRevealLifetime; });
}

// Tokens store the moment they end, while reveals and pairing sessions store their start, hence
// the different comparison.
void sweep_purge_tokens(std::map<std::string, PurgeToken, std::less<>>& tokens, Instant now) {
  std::erase_if(tokens, [now](const auto& entry) { return now >= entry.second.expires; });
}

void sweep_pair_sessions(std::map<std::string, PairSession, std::less<>>& sessions, Instant now) {
  std::erase_if(sessions, [now](const auto& entry) { return now - entry.second.created >= kPairSessionLifetime; });
}

// 16 random bytes in the 8-4-4-4-12 form, no version or variant bits.
std::string random_session_id() {
  std::array<std::uint8_t, 16> raw{};
  crypto::fill_random(raw);
  // 32 hex digits, cut at 8, 12, 16 and 20; with the four dashes the id is 36 characters long.
  const std::string hex = base::hex_encode(raw);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

// ---- reveal requests ------------------------------------------------------------

asio::awaitable<std::optional<std::string>> State::register_pending_reveal(std::string name, std::string reason) {
  // One lock covers the sweep, the search, the count and the insert, so two requests for the same
  // name cannot both add an entry or pass the limit together.
  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  // Sweeping first keeps lapsed entries from filling the limit, and keeps the search below from
  // returning the id of one.
  sweep_reveals(inner_.pending_reveals, now);
  // Searched before the limit is checked, so a name already waiting gets its id even when the
  // table is full. The new reason is dropped and the lifetime is not renewed.
  for (const auto& [id, reveal] : inner_.pending_reveals) {
    if (reveal.name == name) co_return id;
  }
  if (inner_.pending_reveals.size() >= kMaxPendingReveals) co_return std::nullopt;
  std::string id = base::new_uuid_v4();
  // The lifetime is counted from created; the wall-clock text in requested_at serves display and
  // sorting.
  inner_.pending_reveals.emplace(id, PendingReveal{.name = std::move(name),
                                                   .reason = std::move(reason),
                                                   .requested_at = base::format_ts(clock_->wall_now()),
                                                   .created = now});
  co_return id;
}

asio::awaitable<std::vector<proto::ipc::PendingRevealInfo>> State::list_pending_reveals() {
  auto guard = co_await state_lock_.lock();
  sweep_reveals(inner_.pending_reveals, clock_->now());
  std::vector<proto::ipc::PendingRevealInfo> rows;
  rows.reserve(inner_.pending_reveals.size());
  for (const auto& [id, r] : inner_.pending_reveals)
    rows.push_back({.id = id, .name = r.name, .reason = r.reason, .requested_at = r.requested_at});
  // Newest first. Timestamps of the form 2026-03-01T12:00:00Z sort as text in time order; rows
  // with equal text come in no fixed order.
  std::ranges::sort(rows, std::ranges::greater{}, &proto::ipc::PendingRevealInfo::requested_at);
  co_return rows;
}

// An unknown or lapsed id is a quiet no-op, and the caller is not told whether anything was
// removed.
asio::awaitable<void> State::take_pending_reveal(std::string id) {
  auto guard = co_await state_lock_.lock();
  inner_.pending_reveals.erase(id);
}

// ---- purge tokens ---------------------------------------------------------------------

asio::awaitable<std::string> State::purge_token_issue(std::string name, std::string record_id,
                                                      std::optional<std::string> deleted_at) {
  // Drawn before the lock: nothing waits on the random source under it.
  std::array<std::uint8_t, 24> raw{};
  // 24 bytes encode to exactly 32 base64url characters, so no padding is needed.
  crypto::fill_random(raw);
  std::string token = base::base64url_encode(raw);

  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_purge_tokens(inner_.purge_tokens, now);
  // Keeps at most one live token per name. This must run before the insert below, which moves name
  // away.
  std::erase_if(inner_.purge_tokens, [&](const auto& entry) { return entry.second.name == name; });
  inner_.purge_tokens.insert_or_assign(token, PurgeToken{.name = std::move(name),
                                                         .record_id = std::move(record_id),
                                                         .deleted_at = std::move(deleted_at),
                                                         .expires = now + kPurgeTokenLifetime});
  co_return token;
}

// Extracting takes the entry out of the map before the name is compared, which is what spends the
// token on a mismatch too. A lapsed token is swept first and looks the same as an unknown one.
asio::awaitable<std::optional<PurgeToken>> State::purge_token_redeem(std::string name, std::string token) {
  auto guard = co_await state_lock_.lock();
  sweep_purge_tokens(inner_.purge_tokens, clock_->now());
  auto node = inner_.purge_tokens.extract(token);
  // Spent either way: a token shown with the wrong name is not retried.
  if (node.empty() || node.mapped().name != name) co_return std::nullopt;
  co_return std::move(node.mapped());
}

// ---- pairing sessions ---------------------------------------------------------------------

asio::awaitable<std::string> State::pair_session_register(PairSession session) {
  std::string id = random_session_id();
  auto guard = co_await state_lock_.lock();
  // The lifetime runs from the created time that the caller put in the session, not from this
  // call.
  sweep_pair_sessions(inner_.pair_sessions, clock_->now());
  inner_.pair_sessions.insert_or_assign(id, std::move(session));
  co_return id;
}

// Taking removes the session, so a second take of the same id gets nothing. To keep a session for
// a further step, the caller must register it again, under a new id. Unknown, taken and lapsed ids
// give the same empty result.
asio::awaitable<std::optional<PairSession>> State::pair_session_take(std::string id) {
  auto guard = co_await state_lock_.lock();
  sweep_pair_sessions(inner_.pair_sessions, clock_->now());
  auto node = inner_.pair_sessions.extract(id);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

}  // namespace tresk::daemon
