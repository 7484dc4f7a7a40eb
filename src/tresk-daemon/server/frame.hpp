#pragma once
// What every handler shares: error outcomes, the audit routines, the role
// refusal form and the mapping of vault failures to error codes.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tresk/daemon/dispatch.hpp"
#include "tresk/daemon/errors.hpp"
#include "tresk/proto/audit_entry.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::daemon::server {

using proto::ipc::ErrorCode;
using proto::ipc::Outcome;

using proto::ipc::err;

// `internal` "<method> is not implemented in this build": the answer of a
// method whose handler has not been written, never a silent success.
Outcome not_implemented(std::string_view method);

// `locked` "vault is locked".
Outcome vault_locked();

// `bad_request` when the open approval requests are at their bound.
inline constexpr std::string_view kTooManyPendingApprovals =
    "too many pending approval requests \u2014 ask the user to handle the open ones first";

// The entry the audit routines write: now, actor "daemon", the call's peer.
proto::AuditEntry build_audit_entry(const Call& call, std::optional<std::string> secret_name, std::string_view action,
                                    std::string_view outcome, std::optional<proto::Destination> destination);

// Appends the entry; a failure only logs "failed to persist audit entry".
asio::awaitable<void> audit(Call& call, std::optional<std::string> secret_name, std::string_view action,
                            std::string_view outcome, std::optional<proto::Destination> destination = std::nullopt);

// The same entry, for a value about to leave the daemon: false when it was
// not written (logged "failed to persist egress audit entry; failing closed"),
// and the caller must then answer egress_refused() and release nothing.
asio::awaitable<bool> audit_egress(Call& call, std::optional<std::string> secret_name, std::string_view action,
                                   std::string_view outcome,
                                   std::optional<proto::Destination> destination = std::nullopt);

// `internal` with the egress refusal text.
Outcome egress_refused();

// One row of a handler's vault-error mapping: an error text containing
// `substring` is answered with `code`. Rows are tried in order.
struct ErrorMatch {
  std::string_view substring;
  ErrorCode code;
};

// A vault step's failure as an outcome: locked for a closed vault, else the
// first matching row's code with the text unchanged, else `fallback`.
Outcome vault_failure(const VaultStepError& e, std::initializer_list<ErrorMatch> matches,
                      ErrorCode fallback = ErrorCode::Internal);

}  // namespace tresk::daemon::server
