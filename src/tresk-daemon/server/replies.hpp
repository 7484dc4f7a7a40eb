#pragma once
// Answers shared by the secret-changing handlers: a value-dependent refusal
// and the metadata reply that reports a secret after a change.

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tresk/daemon/dispatch.hpp"
#include "tresk/proto/wire/response.hpp"
#include "tresk/proto/wire/values.hpp"
#include "tresk/vault/meta.hpp"

namespace tresk::daemon::server::reply {

using proto::ipc::CallerRole;

// `forbidden` with `message`; audited under `action` with outcome "denied"
// first, unless `action` is empty. The role rules themselves are applied by
// the dispatcher before a handler runs.
asio::awaitable<proto::ipc::Outcome> refused(Call& call, std::optional<std::string> secret_name,
                                             std::string_view action, std::string_view message);

// The answer after a change to one secret: `describe` with its row and empty
// statistics. The model role always sees the redacted row; the methods
// without a role pass none and get the full row.
proto::ipc::Outcome metadata(vault::SecretMeta meta, std::optional<CallerRole> role);

// The problem of a descriptive text, prefixed with its key; none when the
// text is absent or fine.
std::optional<std::string> descriptive_problem(std::string_view key, const std::optional<std::string>& text);

}  // namespace tresk::daemon::server::reply
