// Reveal requests: an agent asks the human to look at a secret. Nothing
// here reads or returns a value; the human reveals it through `reveal`.

#include <utility>

#include "server/external.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kAction = "reveal_request";

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::RequestReveal& p) {
  // The lambda owns its copy of the name, so p.name stays intact for the audit calls and the
  // registration below.
  auto read = [name = p.name](vault::Vault& v) { return v.get_never_reveal(name); };
  auto never = co_await call.state->with_vault_mut(read);
  // An unknown name or a locked vault ends here, before any audit entry, registration or notice.
  if (!never) co_return vault_failure(never.error(), {{"not found", ErrorCode::NotFound}});
  if (*never) {
    co_await audit(call, p.name, kAction, "denied");
    co_return err(ErrorCode::Forbidden, "this secret is view-protected (never_reveal) and cannot be displayed");
  }
  // Registered before the notice goes out, so a request refused for lack of room never alerts the
  // user. A repeat for a secret that is already open still gets an id, and so is notified and
  // audited again.
  auto id = co_await call.state->register_pending_reveal(p.name, p.reason);
  if (!id) {
    co_await audit(call, p.name, kAction, "denied");
    co_return err(ErrorCode::BadRequest,
                  "too many pending reveal requests \u2014 ask the user to handle the open ones first");
  }
  co_await notify_reveal_requested(p.name);
  co_await audit(call, p.name, kAction, "ok");
  proto::ipc::result::Ok ok;
  ok.detail = "reveal prompt opened in the Vantrel app";
  co_return proto::ipc::ResponseBody(std::move(ok));
}

asio::awaitable<Outcome> handle(Call& call, m::PendingRevealRequests&) {
  proto::ipc::result::PendingRevealRequests pending;
  pending.requests = co_await call.state->list_pending_reveals();
  co_return proto::ipc::ResponseBody(std::move(pending));
}

asio::awaitable<Outcome> handle(Call& call, m::RevealRequestDismiss& p) {
  // The result is dropped on purpose of the answer: an id that is unknown or already taken is also
  // reported as dismissed.
  co_await call.state->take_pending_reveal(p.request_id);
  proto::ipc::result::Ok ok;
  ok.detail = "dismissed";
  co_return proto::ipc::ResponseBody(std::move(ok));
}

}  // namespace tresk::daemon::server
