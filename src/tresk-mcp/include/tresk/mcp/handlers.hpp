#pragma once
// The tools' handlers. Each reads its own arguments, talks to the daemon
// through call_daemon and returns a tool result or an RpcError.

#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "tresk/ipc/client.hpp"
#include "tresk/mcp/dispatch.hpp"
#include "tresk/mcp/password_prompt.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/wire/method.hpp"

namespace tresk::mcp::handlers {

asio::awaitable<ToolResult> status(ServerState& state, const Value& arguments);
// secret_status made with the blocking client on the caller's thread;
// nothing when the daemon's socket could not be connected.
std::optional<ToolResult> status_plain(ServerState& state, const Value& arguments, const ipc::ClientOptions& wait);
// What secret_status answers for the daemon's status.
Value status_result(const proto::ipc::result::Status& status);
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
// Both request tools: the user types a new secret and its fields.
asio::awaitable<ToolResult> request_from_user(ServerState& state, const Value& arguments);

// A secret's life and the vault's lock.
asio::awaitable<ToolResult> delete_secret(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> restore_secret(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> lock(ServerState& state, const Value& arguments);

// Maintenance found without any value: badly stored secrets, and rotations
// and expiries falling due.
asio::awaitable<ToolResult> health(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> expiry_check(ServerState& state, const Value& arguments);

// The tools where the user types a value, each also with the prompt given.
asio::awaitable<ToolResult> rotate(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> rotate(ServerState& state, const Value& arguments, const AskPassword& ask);
asio::awaitable<ToolResult> add_field_from_user(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> add_field_from_user(ServerState& state, const Value& arguments, const AskPassword& ask);
asio::awaitable<ToolResult> request_otp_from_user(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> request_otp_from_user(ServerState& state, const Value& arguments, const AskPassword& ask);
// Runs the session helper at `helper` (none: there is none) and asks for the
// passphrase only when the vault is still locked afterwards.
asio::awaitable<ToolResult> unlock(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> unlock(ServerState& state, const Value& arguments, const AskPassword& ask,
                                   const std::optional<std::filesystem::path>& helper);

// The plan secret_rotation_plan returns for `name`.
Value rotation_plan_result(std::string_view name);

// Edits of a secret's metadata; each answers {"secret": <record after the change>}.
asio::awaitable<ToolResult> tag(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> classify(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> edit_metadata(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> edit_field(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> set_rotation(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> set_approval(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> bind_project(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> set_inventory(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> record_usage(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> link(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> project_link(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> party_link(ServerState& state, const Value& arguments);

// Parties, projects and spaces, only ever in their views for the model.
asio::awaitable<ToolResult> party_list(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> party_create(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> project_list(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> project_create(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> space_list(ServerState& state, const Value& arguments);
asio::awaitable<ToolResult> entity_merge_plan(ServerState& state, const Value& arguments);

// Sends a request the daemon answers with `describe` and makes the tool
// result {"secret": <redacted metadata>}; another kind of reply is
// "unexpected daemon response for <reply_name>".
asio::awaitable<ToolResult> changed_secret(ServerState& state, proto::ipc::Method request, std::string_view reply_name);

// The one way the tools change an inventory: `secret_set_inventory` in the
// model role with `patch`.
asio::awaitable<ToolResult> set_inventory_call(ServerState& state, std::string name, proto::InventoryPatch patch);

// The `template` block of `secret_describe`: the kind's conventional
// fields, which of them the secret has, and the required ones it lacks.
Value template_block(const proto::SecretMeta& secret);

}  // namespace tresk::mcp::handlers
