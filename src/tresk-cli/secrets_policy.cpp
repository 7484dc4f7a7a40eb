// The release-policy commands and the approval queue. The daemon enforces
// every policy; these only send the user's decision and confirm what the
// daemon reports back.
#include "secrets_support.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Unwraps a `describe` answer to its metadata and drops the statistics. An answer of another kind
// becomes an error, so callers confirm a change only from a record the daemon sent back.
std::expected<proto::SecretMeta, base::Error> described(secrets::Answer answer) {
  auto d = secrets::expect<r::Describe>(std::move(answer));
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->secret);
}

// Shared by protect and unprotect, which differ only in the flag sent and the message chosen.
Outcome set_never_reveal(Context& ctx, const std::string& name, bool value) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::SecretSetNeverReveal req;
  req.name = name;
  req.value = value;
  req.role = CallerRole::Cli;
  auto meta = described(daemon_rpc(std::move(req)));
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The message follows the value requested, while the name comes from the daemon's record.
  if (value) {
    return secrets::emit("✓ '" + meta->name +
                         "' is now view-protected. Reveal and copy are blocked even with Touch ID; agents can still "
                         "consume the value via `tresk exec` / {{NAME}} placeholders.\n");
  }
  return secrets::emit("✓ '" + meta->name +
                       "' is no longer view-protected. Reveal and copy are allowed again (Touch ID still gates each "
                       "reveal).\n");
}

}  // namespace

Outcome cmd_protect(Context& ctx, const Protect& c) { return set_never_reveal(ctx, c.name, true); }
Outcome cmd_unprotect(Context& ctx, const Unprotect& c) { return set_never_reveal(ctx, c.name, false); }

Outcome cmd_approval(Context& ctx, const Approval& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::SecretSetApproval req;
  req.name = c.name;
  req.mode = c.mode;
  req.role = CallerRole::Cli;
  auto meta = described(daemon_rpc(std::move(req)));
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Prints the approval mode from the returned record, not the one asked for, so the user sees
  // what the daemon now holds.
  return secrets::emit(approval_confirmation(meta->name, meta->approval));
}

Outcome cmd_acl(Context& ctx, const Acl& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  // The path list is worked out before the request is built, so an error in the arguments changes
  // nothing at the daemon.
  auto paths = acl_paths(c);
  if (!paths) return std::unexpected(std::move(paths.error()));
  m::SecretSetAcl req;
  req.name = c.name;
  req.allowed_paths = std::move(*paths);
  req.role = CallerRole::Cli;
  auto meta = described(daemon_rpc(std::move(req)));
  if (!meta) return std::unexpected(std::move(meta.error()));
  // As with the approval mode, the paths confirmed are those in the daemon's record, which is why
  // `req` can give its own list away.
  return secrets::emit(acl_confirmation(meta->name, meta->allowed_paths));
}

Outcome cmd_approvals(Context& ctx, const Approvals&) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::PendingApprovals req;
  req.role = CallerRole::Cli;
  auto pending = secrets::expect<r::PendingApprovals>(daemon_rpc(std::move(req)));
  if (!pending) return std::unexpected(std::move(pending.error()));
  return secrets::emit(format_pending_approvals(pending->requests));
}

// Passes session, lifetime and the once flag on unchanged; how they combine is left to the daemon.
// Unlike the policy setters above, this expects a plain `ok`, which brings no record back.
Outcome cmd_approve(Context& ctx, const Approve& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::Approve req;
  req.name = c.name;
  req.session_id = c.session;
  req.ttl_secs = c.ttl;
  req.once = c.once;
  req.role = CallerRole::Cli;
  auto ok = secrets::expect<r::Ok>(daemon_rpc(std::move(req)));
  if (!ok) return std::unexpected(std::move(ok.error()));
  // With no record to quote, the name and the wording of the term come from the command itself.
  // This line is reached only after the daemon has answered `ok`.
  return secrets::emit("✓ approved '" + c.name + "' " + approve_term(c) + ". The agent can resolve it now.\n");
}

}  // namespace tresk::cli
