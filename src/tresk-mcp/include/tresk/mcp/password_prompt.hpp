#pragma once
// The one masked value a tool asks the user for (a new secret value, a
// passphrase, a field), kept apart from the tools so that they can be run
// against a scripted answer.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/state.hpp"

namespace tresk::mcp {

// The value typed, nothing when the user cancelled, or why no prompt could
// be shown.
using PasswordAnswer = std::expected<std::optional<base::SecretString>, RpcError>;
using AskPassword = std::function<asio::awaitable<PasswordAnswer>(std::string title, std::string message)>;

// The masked prompt the tools use in this server.
AskPassword user_password_prompt(ServerState& state);

}  // namespace tresk::mcp
