#pragma once
// The tools' handlers. Each reads its own arguments, talks to the daemon
// through call_daemon and returns a tool result or an RpcError.

#include <asio/awaitable.hpp>

#include "tresk/mcp/dispatch.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::mcp::handlers {

asio::awaitable<ToolResult> status(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> list(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> describe(ServerState& state, const Value& arguments);

// The `template` block of `secret_describe`: the kind's conventional
// fields, which of them the secret has, and the required ones it lacks.
Value template_block(const proto::SecretMeta& secret);

}  // namespace tresk::mcp::handlers
