#include "tresk/daemon/dispatch.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "server/browser.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/daemon/errors.hpp"
#include "tresk/daemon/state_inner.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon {

namespace {

constexpr std::string_view kBrowserRoleOnly = "the browser role is only permitted on the browser autofill methods";
constexpr std::string_view kReasonTooLong = "reason must be at most 1024 bytes";
constexpr std::string_view kCwdTooLong = "cwd must be at most 4096 bytes";
constexpr std::string_view kAgentIdTooLong = "agent_id must be at most 128 bytes";
constexpr std::size_t kMaxReasonBytes = 1024;
constexpr std::size_t kMaxAgentIdBytes = 128;

template <class T>
std::size_t text_length(const T& text) {
  return text.size();
}
template <class T>
std::size_t text_length(const std::optional<T>& text) {
  return text ? text_length(*text) : 0;
}

// The caller's texts that the daemon may keep in its state (requests,
// sessions, grants) have a bound, so no caller can grow that state, or the
// listings that show it, without limit.
template <class P>
std::optional<std::string_view> oversized_text(const P& p) {
  if constexpr (requires { p.session_id; }) {
    if (text_length(p.session_id) > kMaxScrubSessionIdBytes) return message(StateError::SessionIdLength);
  }
  if constexpr (requires { p.reason; }) {
    if (text_length(p.reason) > kMaxReasonBytes) return kReasonTooLong;
  }
  // A session's cwd over the bound is dropped at registration; a request's
  // would be kept with it.
  if constexpr (std::is_same_v<P, proto::ipc::method::RequestAccess>) {
    if (text_length(p.cwd) > kMaxScrubCwdBytes) return kCwdTooLong;
  }
  if constexpr (requires { p.agent_id; }) {
    if (text_length(p.agent_id) > kMaxAgentIdBytes) return kAgentIdTooLong;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<proto::ipc::Outcome> dispatch(Call& call, proto::ipc::Method method) {
  using namespace server;
  const std::string_view name = proto::ipc::method_name(method);
  // The browser methods apply their own peer and role rules.
  if (proto::ipc::is_browser_method(name)) co_return co_await dispatch_browser(call, method);

  const auto role = proto::ipc::declared_role(method);
  if (role == proto::ipc::CallerRole::Browser) {
    co_await audit(call, std::nullopt, "browser_role", "denied");
    co_return err(ErrorCode::Forbidden, kBrowserRoleOnly);
  }

  // The role rule is every handler's first step, so it is applied here once
  // from the one table; handlers keep only the refusals that depend on a
  // parameter's value.
  if (auto refusal = proto::ipc::role_refusal(method)) {
    if (!refusal->denied_action.empty()) {
      auto secret = proto::ipc::refusal_secret_name(method, *refusal);
      auto destination = proto::ipc::refusal_destination(method, *refusal);
      co_await audit(call, std::move(secret), refusal->denied_action, "denied", std::move(destination));
    }
    co_return err(ErrorCode::Forbidden, refusal->forbidden);
  }

  const auto oversized = std::visit([](const auto& params) { return oversized_text(params); }, method);
  if (oversized) co_return err(ErrorCode::BadRequest, *oversized);

  // Each alternative goes to its overload in handlers.hpp; one without an
  // overload has no handler yet.
  co_return co_await std::visit(
      [&call, name](auto& params) -> asio::awaitable<Outcome> {
        if constexpr (requires { handle(call, params); }) {
          return handle(call, params);
        } else {
          return [](std::string_view n) -> asio::awaitable<Outcome> { co_return not_implemented(n); }(name);
        }
      },
      method);
}

}  // namespace tresk::daemon
