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
asio::awaitable<ToolResult> audit_log(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> request_access(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> list_grants(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> release_grants(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> reveal_to_user(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> browser_fill(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> render_template(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> rotation_plan(ServerState& state, const Value& arguments);

// The plan secret_rotation_plan returns for `name`.
Value rotation_plan_result(std::string_view name);

// The `template` block of `secret_describe`: the kind's conventional
// fields, which of them the secret has, and the required ones it lacks.
Value template_block(const proto::SecretMeta& secret);

}  // namespace tresk::mcp::handlers
