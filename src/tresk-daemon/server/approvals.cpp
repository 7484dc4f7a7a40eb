// Approvals and grants: the human lists, decides, grants and releases
// access; an agent asks for it. Grants and requests live in the state's
// memory only, so none of these but the two that read a secret's approval
// mode needs an open vault. The dispatcher has applied the role rules.

#include <utility>

#include <fmt/format.h>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/daemon/state_inner.hpp"

namespace tresk::daemon::server {

namespace result = proto::ipc::result;
using proto::ApprovalMode;
using proto::ipc::CallerRole;

namespace {

// One text for several causes: the lookup by id yields just "nothing", so the handler can't tell
// an unknown id from a used or expired one.
constexpr std::string_view kNoPending = "no pending approval with that id (already decided or expired)";
constexpr std::string_view kApproveNever =
    "secret approval mode is `never` — it cannot be granted to agents; relax it to `ask` first";
constexpr std::string_view kApproveAlways =
    "secret approval mode is `always` — it resolves without a grant; nothing to approve";
constexpr std::string_view kRequestNever =
    "this secret is frozen against agent use (approval=never); only the human can relax that from the app or CLI";
// The double braces reach the reader as written, because this text is returned as it is and not
// run through fmt::format, which would turn them into single ones.
constexpr std::string_view kRequestAlways =
    "no approval needed — this secret is already usable; reference it as {{NAME}} and run the command";
constexpr std::string_view kAlreadyApproved = "already approved — a live grant covers this secret";
constexpr std::string_view kAccessRequested =
    "access requested — the user must approve it in the Vantrel app or with `tresk approve` before this secret can "
    "be used";

// Passed to `vault_failure` so that a secret the vault doesn't know is answered as NotFound. It
// depends on the wording of the vault's message.
constexpr ErrorMatch kNotFound{"not found", ErrorCode::NotFound};

result::Ok ok_detail(std::string detail) {
  result::Ok ok;
  ok.detail = std::move(detail);
  return ok;
}

// Takes the name by value, so it lives in the coroutine and then in the step while the vault is
// awaited. `state` is a reference: the caller must hold the State until this completes, as the
// handlers do with their own shared_ptr. A locked vault comes back as a failed step, not as a
// mode.
asio::awaitable<VaultStep<ApprovalMode>> approval_of(State& state, std::string name) {
  auto step = [name = std::move(name)](vault::Vault& v) { return v.get_approval(name); };
  co_return co_await state.with_vault_mut(step);
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::PendingApprovals&) {
  auto state = call.state;
  result::PendingApprovals reply;
  reply.requests = co_await state->list_pending_approvals();
  co_return reply;
}

asio::awaitable<Outcome> handle(Call& call, m::ApprovalDecide& p) {
  auto state = call.state;
  // Taking removes the request before the decision is looked at, so a denial uses it up as well
  // and a second decision on the same id gets NotFound.
  auto request = co_await state->take_pending_approval(std::move(p.request_id));
  if (!request) co_return err(ErrorCode::NotFound, kNoPending);
  if (!p.approve) {
    co_await audit(call, request->name, "grant_deny", "ok");
    co_return ok_detail("denied");
  }
  // Session and secret come from the stored request, not from the caller, so a decision can't
  // widen what was asked for. Without a ttl the default lifetime applies.
  co_await state->grant_approval(request->session_id, request->name, p.ttl_secs.value_or(kDefaultGrantTtlSecs), p.once);
  co_await audit(call, request->name, "grant_approve", "ok");
  co_return ok_detail("approved");
}

asio::awaitable<Outcome> handle(Call& call, m::Approve& p) {
  auto state = call.state;
  auto mode = co_await approval_of(*state, p.name);
  if (!mode) co_return vault_failure(mode.error(), {kNotFound});
  // A grant has meaning for `Ask` alone. The other two modes are audited as denied and leave both
  // grants and pending requests untouched.
  if (*mode != ApprovalMode::Ask) {
    co_await audit(call, p.name, "grant_approve", "denied");
    co_return err(ErrorCode::BadRequest, *mode == ApprovalMode::Never ? kApproveNever : kApproveAlways);
  }
  co_await state->grant_approval(p.session_id, p.name, p.ttl_secs.value_or(kDefaultGrantTtlSecs), p.once);
  // Matches on the name, so requests from sessions s1 and s2 for this secret both go with one
  // approval.
  co_await state->clear_pending_for_name(p.name);
  co_await audit(call, p.name, "grant_approve", "ok");
  co_return ok_detail("approval granted");
}

asio::awaitable<Outcome> handle(Call& call, m::RequestAccess& p) {
  auto state = call.state;
  auto mode = co_await approval_of(*state, p.name);
  if (!mode) co_return vault_failure(mode.error(), {kNotFound});
  // Forbidden here, while `Approve` answers BadRequest for the same mode: the asker can't change
  // the mode, the human there can.
  if (*mode == ApprovalMode::Never) {
    co_await audit(call, p.name, "access_request", "denied");
    co_return err(ErrorCode::Forbidden, kRequestNever);
  }
  // Counts as success and leaves no audit entry, since nothing was requested.
  if (*mode == ApprovalMode::Always) co_return ok_detail(std::string(kRequestAlways));

  // The session id is copied, not moved, because registering the request below needs it again.
  auto grants = co_await state->list_grants(p.session_id);
  for (const auto& g : grants) {
    if (g.name == p.name) co_return ok_detail(std::string(kAlreadyApproved));
  }
  // `name` is copied as the audit calls below still read it; `cwd` and `reason` are not used again
  // and are moved. An empty result means the limit on pending requests was reached.
  auto request = co_await state->register_pending_approval(p.name, p.session_id, std::move(p.cwd), std::move(p.reason));
  if (!request) {
    co_await audit(call, p.name, "access_request", "denied");
    co_return err(ErrorCode::BadRequest, kTooManyPendingApprovals);
  }
  co_await audit(call, p.name, "access_request", "ok");
  co_return ok_detail(std::string(kAccessRequested));
}

asio::awaitable<Outcome> handle(Call& call, m::ListGrants& p) {
  auto state = call.state;
  // The desktop app, asking for no session in particular, sees them all.
  const bool all = p.role == CallerRole::Ui && !p.session_id;
  result::Grants reply;
  // `all` has to be worked out before this move empties `session_id`. When it is false and no
  // session is named, just the grants not bound to a session are listed.
  reply.grants = co_await state->list_grants_in(all, std::move(p.session_id));
  co_return reply;
}

asio::awaitable<Outcome> handle(Call& call, m::ReleaseGrants& p) {
  auto state = call.state;
  const bool all = p.role == CallerRole::Ui && !p.session_id;
  // An absent name releases grants for all secrets in scope. The name is copied because the audit
  // entry needs it, and that entry is written even when the count is 0.
  const std::size_t released = co_await state->release_grants_in(all, std::move(p.session_id), p.name);
  co_await audit(call, p.name, "release_grants", "ok");
  co_return ok_detail(fmt::format("released {} grant(s)", released));
}

}  // namespace tresk::daemon::server
