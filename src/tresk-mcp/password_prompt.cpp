#include "tresk/mcp/password_prompt.hpp"

#include "tresk/mcp/prompt.hpp"

namespace tresk::mcp {

// The user's own dialog (or the client's elicitation), never the model.
AskPassword user_password_prompt(ServerState& state) {
  return [&state](std::string title, std::string message) {
    return elicit_password(state, std::move(title), std::move(message));
  };
}

}  // namespace tresk::mcp
