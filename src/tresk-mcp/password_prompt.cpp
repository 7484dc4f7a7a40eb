#include "tresk/mcp/password_prompt.hpp"

namespace tresk::mcp {

// No dialog or elicitation is built into this server yet: every prompt is
// refused, so nothing the user would type is asked for in vain.
AskPassword user_password_prompt(ServerState&) {
  return [](std::string, std::string) -> asio::awaitable<PasswordAnswer> {
    co_return std::unexpected(
        RpcError::internal("asking the user for a value is not available in this version of tresk-mcp"));
  };
}

}  // namespace tresk::mcp
