#include "tresk/daemon/dispatch.hpp"

#include <utility>
#include <variant>

#include "server/browser.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon {

namespace {

constexpr std::string_view kBrowserRoleOnly = "the browser role is only permitted on the browser autofill methods";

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
