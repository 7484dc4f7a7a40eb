// Agent sessions: the placeholder names an exec wrapper resolved, kept for
// the scrub filter's one fetch, and the directory the session ran in.

#include <algorithm>

#include "tresk/daemon/state.hpp"

namespace tresk::daemon {
namespace {

void sweep_scrub_sessions(std::map<std::string, ScrubSession, std::less<>>& sessions, Instant now) {
  std::erase_if(sessions, [now](const auto& entry) { return now - entry.second.registered_at >= kScrubSessionLifetime; });
}

}  // namespace

asio::awaitable<std::expected<std::size_t, StateError>> State::scrub_register(std::string session_id,
                                                                              std::vector<std::string> names,
                                                                              std::optional<std::string> cwd) {
  if (session_id.empty() || session_id.size() > kMaxScrubSessionIdBytes)
    co_return std::unexpected(StateError::SessionIdLength);
  const std::size_t cut = names.size() > kMaxScrubNames ? names.size() - kMaxScrubNames : 0;
  names.resize(names.size() - cut);
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  // The allowed-directories check compares this directory; a relative one
  // could only be resolved against the daemon's own working directory.
  if (cwd && (cwd->size() > kMaxScrubCwdBytes || !cwd->starts_with('/'))) cwd.reset();

  auto guard = co_await state_lock_.lock();
  const Instant now = clock_->now();
  sweep_scrub_sessions(inner_.scrub_sessions, now);
  ScrubSession session{.names = std::move(names), .cwd = std::move(cwd), .registered_at = now, .released = {}};
  if (auto it = inner_.scrub_sessions.find(session_id); it != inner_.scrub_sessions.end()) {
    for (auto& name : it->second.released) {
      if (std::ranges::binary_search(session.names, name)) session.released.insert(name);
    }
  }
  inner_.scrub_sessions.insert_or_assign(std::move(session_id), std::move(session));
  co_return cut;
}

asio::awaitable<std::vector<std::string>> State::scrub_take(std::string session_id) {
  auto guard = co_await state_lock_.lock();
  sweep_scrub_sessions(inner_.scrub_sessions, clock_->now());
  auto node = inner_.scrub_sessions.extract(session_id);
  if (node.empty()) co_return std::vector<std::string>{};
  co_return std::move(node.mapped().names);
}

asio::awaitable<std::optional<std::string>> State::session_cwd(std::string session_id) {
  auto guard = co_await state_lock_.lock();
  auto it = inner_.scrub_sessions.find(session_id);
  if (it == inner_.scrub_sessions.end()) co_return std::nullopt;
  co_return it->second.cwd;
}

asio::awaitable<void> State::scrub_mark_released(std::string session_id, std::string name) {
  auto guard = co_await state_lock_.lock();
  auto it = inner_.scrub_sessions.find(session_id);
  if (it == inner_.scrub_sessions.end() || !std::ranges::binary_search(it->second.names, name)) co_return;
  it->second.released.insert(std::move(name));
}

asio::awaitable<std::optional<ScrubSession>> State::scrub_take_session(std::string session_id) {
  auto guard = co_await state_lock_.lock();
  sweep_scrub_sessions(inner_.scrub_sessions, clock_->now());
  auto node = inner_.scrub_sessions.extract(session_id);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

}  // namespace tresk::daemon
