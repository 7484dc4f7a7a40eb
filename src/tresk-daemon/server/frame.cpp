/*
 * Builds the answers and audit records that handlers share. Both audit routines write the same
 * entry and differ in what a failed write means: one carries on, the other reports false so that
 * the handler can withhold the value. Vault errors become outcomes by searching their text for
 * known phrases, after a locked vault has been ruled out.
 */
#include "server/frame.hpp"

#include <utility>

#include <fmt/format.h>

#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::server";
constexpr std::string_view kEgressRefused =
    "audit log write failed; refusing to release the secret. Check disk space and permissions on the audit log "
    "directory, then retry.";
}  // namespace

Outcome not_implemented(std::string_view method) {
  return err(ErrorCode::Internal, fmt::format("{} is not implemented in this build", method));
}

Outcome vault_locked() { return err(ErrorCode::Locked, "vault is locked"); }

Outcome egress_refused() { return err(ErrorCode::Internal, kEgressRefused); }

proto::AuditEntry build_audit_entry(const Call& call, std::optional<std::string> secret_name, std::string_view action,
                                    std::string_view outcome, std::optional<proto::Destination> destination) {
  proto::AuditEntry entry;
  entry.ts = base::now_ts();
  entry.tool = std::string(action);
  entry.secret_name = std::move(secret_name);
  entry.destination = std::move(destination);
  entry.actor = "daemon";
  entry.outcome = std::string(outcome);
  // Without a known peer the three peer fields keep their defaults and the entry is still written.
  if (call.peer) {
    entry.peer_pid = call.peer->pid;
    entry.peer_exe_path = call.peer->exe_path;
    entry.peer_exe_sha256 = call.peer->exe_sha256;
  }
  return entry;
}

// The views are read only once the coroutine runs, so their text must live until the call is
// awaited; string literals do.
asio::awaitable<void> audit(Call& call, std::optional<std::string> secret_name, std::string_view action,
                            std::string_view outcome, std::optional<proto::Destination> destination) {
  auto entry = build_audit_entry(call, std::move(secret_name), action, outcome, std::move(destination));
  co_await call.state->audit(std::move(entry));
}

asio::awaitable<bool> audit_egress(Call& call, std::optional<std::string> secret_name, std::string_view action,
                                   std::string_view outcome, std::optional<proto::Destination> destination) {
  auto entry = build_audit_entry(call, std::move(secret_name), action, outcome, std::move(destination));
  auto written = co_await call.state->audit_checked(std::move(entry));
  // The caller has to await this result before it releases anything, as a value already sent
  // cannot be called back.
  if (!written) {
    base::log::warn(kTarget, "failed to persist egress audit entry; failing closed",
                    {{"error", written.error().to_string()}});
    co_return false;
  }
  co_return true;
}

Outcome vault_failure(const VaultStepError& e, std::initializer_list<ErrorMatch> matches, ErrorCode fallback) {
  if (e.is_locked()) return vault_locked();
  for (const auto& m : matches) {
    // A plain, case-sensitive search. With rows for "not found" and then "invalid input", a text
    // containing both takes the code of the first.
    if (e.message().find(m.substring) != std::string::npos) return err(m.code, e.message());
  }
  return err(fallback, e.message());
}

}  // namespace tresk::daemon::server
