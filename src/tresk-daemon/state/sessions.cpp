// Agent sessions: the names an exec wrapper registered or was given, the
// bytes released to the session (so that the scrub filter masks exactly
// what left), and the directory the session runs in.

#include <algorithm>

#include "tresk/daemon/state.hpp"

namespace tresk::daemon {
namespace {

using Sessions = std::map<std::string, ScrubSession, std::less<>>;

void sweep_scrub_sessions(Sessions& sessions, Instant now) {
  std::erase_if(sessions, [now](const auto& entry) { return now - entry.second.last_used >= kScrubSessionIdle; });
}

std::size_t kept_bytes(const ScrubSession& session) {
  std::size_t total = 0;
  for (const auto& [name, released] : session.released) {
    for (const auto& bytes : released.kept) total += bytes.size();
  }
  return total;
}

// The session's entry, made when missing and there is room.
std::expected<ScrubSession*, StateError> session_for(Sessions& sessions, const std::string& id, Instant now) {
  if (auto it = sessions.find(id); it != sessions.end()) return &it->second;
  if (sessions.size() >= kMaxScrubSessions) return std::unexpected(StateError::TooManySessions);
  auto& session = sessions[id];
  session.registered_at = now;
  session.last_used = now;
  return &session;
}

// Adds `name` to the sorted names; false when the session is full.
bool add_name(ScrubSession& session, const std::string& name) {
  auto at = std::ranges::lower_bound(session.names, name);
  if (at != session.names.end() && *at == name) return true;
  if (session.names.size() >= kMaxScrubSessionNames) return false;
  session.names.insert(at, name);
  return true;
}

}  // namespace

asio::awaitable<std::expected<std::size_t, StateError>> State::scrub_register(std::string session_id,
                                                                              std::vector<std::string> names,
                                                                              std::optional<std::string> cwd) {
  if (session_id.empty() || session_id.size() > kMaxScrubSessionIdBytes)
    co_return std::unexpected(StateError::SessionIdLength);
  names.resize(std::min(names.size(), kMaxScrubNames));
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  // The allowed-directories check compares this directory; a relative one
  // could only be resolved against the daemon's own working directory.
  if (cwd && (cwd->size() > kMaxScrubCwdBytes || !cwd->starts_with('/'))) cwd.reset();

  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_scrub_sessions(inner_.scrub_sessions, now);
  auto session = session_for(inner_.scrub_sessions, session_id, now);
  if (!session) co_return std::unexpected(session.error());
  // A nested run adds to what the session registered before: values given
  // to the session earlier must stay masked.
  std::size_t cut = 0;
  for (const auto& name : names) {
    if (!add_name(**session, name)) ++cut;
  }
  (*session)->cwd = std::move(cwd);
  (*session)->last_used = now;
  co_return cut;
}

asio::awaitable<std::expected<void, StateError>> State::scrub_record_release(std::string session_id, std::string name,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             bool totp) {
  if (session_id.empty() || session_id.size() > kMaxScrubSessionIdBytes)
    co_return std::unexpected(StateError::SessionIdLength);
  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_scrub_sessions(inner_.scrub_sessions, now);
  auto session = session_for(inner_.scrub_sessions, session_id, now);
  if (!session) co_return std::unexpected(session.error());
  ScrubSession& s = **session;
  if (!add_name(s, name)) co_return std::unexpected(StateError::SessionFull);
  s.last_used = now;
  ReleasedName& released = s.released[name];
  released.totp = released.totp || totp;
  const bool known = std::ranges::any_of(released.kept, [&](const base::SecretBytes& k) {
    return std::ranges::equal(k, bytes);
  });
  if (known || bytes.empty()) co_return std::expected<void, StateError>{};
  if (released.kept.size() >= kMaxScrubKeptPerName) {
    // Codes of windows long past can no longer be used; a plain value
    // changes only by a rotation, and that many point to a runaway loop.
    if (!released.totp) co_return std::unexpected(StateError::SessionFull);
    released.kept.erase(released.kept.begin());
  }
  if (kept_bytes(s) + bytes.size() > kMaxScrubKeptBytes) co_return std::unexpected(StateError::SessionFull);
  released.kept.emplace_back(bytes.begin(), bytes.end());
  co_return std::expected<void, StateError>{};
}

asio::awaitable<std::optional<std::string>> State::session_cwd(std::string session_id) {
  auto guard = co_await state_lock_.lock();
  auto it = inner_.scrub_sessions.find(session_id);
  if (it == inner_.scrub_sessions.end()) co_return std::nullopt;
  co_return it->second.cwd;
}

asio::awaitable<std::optional<ScrubSession>> State::scrub_session(std::string session_id) {
  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_scrub_sessions(inner_.scrub_sessions, now);
  auto it = inner_.scrub_sessions.find(session_id);
  if (it == inner_.scrub_sessions.end()) co_return std::nullopt;
  it->second.last_used = now;
  co_return it->second;
}

void State::forget_released_bytes(StateInner& inner) noexcept {
  for (auto& [id, session] : inner.scrub_sessions) {
    for (auto& [name, released] : session.released) std::vector<base::SecretBytes>().swap(released.kept);
  }
}

}  // namespace tresk::daemon
