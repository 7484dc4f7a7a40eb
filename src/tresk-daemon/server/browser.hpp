#pragma once
// The browser autofill methods: the dispatcher hands every browser_* request
// here, before any role rule of its own, and returns the answer unchanged.
//
// The browser extension's native host declares role `browser` and is served
// only when its executable is the one pinned with --browser-dev-peer-sha256
// (or a platform verifier accepts it; this platform has none). The user's
// own clients (`cli`, `ui`) may list and dismiss fill requests; agents
// (`mcp`, and `cli`) may ask for a fill, which the browser then performs
// with the user's consent.
//
// Each method takes the vault lock and the registry mutex in separate short
// steps, never both at once and never the mutex across a wait; audit entries
// are written after both are released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "server/frame.hpp"
#include "tresk/daemon/dispatch.hpp"
#include "tresk/proto/wire/method.hpp"

namespace tresk::daemon::server {

// Answers one of the eight browser methods; any other method is `internal`
// "non-browser method routed to the browser handler".
asio::awaitable<Outcome> dispatch_browser(Call& call, proto::ipc::Method& method);

// ---- caller guards ---------------------------------------------------------
// None: allowed. Otherwise the refusal to answer, already audited.

// A `browser` caller: the pinned executable, else the platform verifier.
asio::awaitable<std::optional<Outcome>> check_browser_peer(Call& call);
// Methods for the browser host alone; `action` labels the audit entry and
// the refusal.
asio::awaitable<std::optional<Outcome>> require_pinned_browser(Call& call, std::string_view action,
                                                               proto::ipc::CallerRole role);
// Methods for the user (`cli`, `ui`) or the browser host.
asio::awaitable<std::optional<Outcome>> require_human_or_pinned(Call& call, std::string_view action,
                                                                proto::ipc::CallerRole role);

// ---- shared by the method files --------------------------------------------

// The state's wall clock in whole unix seconds; 0 before 1970.
std::uint64_t browser_now(const State& state);

// One registry step: takes the mutex, sweeps at now, then f(registry, now).
template <class F>
auto registry_step(State& state, F&& f) {
  const std::uint64_t now = browser_now(state);
  return state.with_browser([&](BrowserRegistry& registry) {
    registry.sweep(now);
    return std::forward<F>(f)(registry, now);
  });
}

// RFC 3339 UTC of unix seconds in years 0000-9999; none otherwise.
std::optional<std::string> format_unix_ts(std::optional<std::uint64_t> secs);

// A user-given name or a host name as a secret name: ASCII letters
// upper-cased, digits kept, every other run one "_", "SITE_" before a
// leading digit, at most 48 characters; none when nothing is left.
std::optional<std::string> sanitize_name(std::string_view text);

// An agent's reason made safe to show: the first 280 characters, controls
// turned into spaces, format characters (bidi controls, zero-width
// characters) removed, trimmed; none when nothing is left.
std::optional<std::string> clean_reason(std::optional<std::string> reason);

// browser_logins.cpp
asio::awaitable<Outcome> browser_save_login(Call& call, proto::ipc::method::BrowserSaveLogin& params);
asio::awaitable<Outcome> browser_tab_event(Call& call, proto::ipc::method::BrowserTabEvent& params);
asio::awaitable<Outcome> browser_fill_request(Call& call, proto::ipc::method::BrowserFillRequest& params);
asio::awaitable<Outcome> browser_pending_requests(Call& call, proto::ipc::method::BrowserPendingRequests& params);
asio::awaitable<Outcome> browser_request_dismiss(Call& call, proto::ipc::method::BrowserRequestDismiss& params);

}  // namespace tresk::daemon::server
