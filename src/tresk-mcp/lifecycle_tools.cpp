// secret_delete, secret_restore and secret_lock: one daemon request each,
// no role, nothing of a value in any of them. A deletion is soft, so no
// confirmation is asked: the daemon keeps it through its grace period.

#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

struct NameArgs {
  std::string name;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() { return std::tuple{base::json::field("name", &NameArgs::name)}; }
};

}  // namespace

asio::awaitable<ToolResult> delete_secret(ServerState& state, const Value& arguments) {
  auto args = read_args<NameArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::ipc::Method request = method::Delete{args->name};
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "Delete");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->detail) co_return content_text(std::move(*reply->detail));
  co_return content_text("soft-deleted '" + args->name + "' (30d grace)");
}

asio::awaitable<ToolResult> restore_secret(ServerState& state, const Value& arguments) {
  auto args = read_args<NameArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::ipc::Method request = method::Restore{args->name};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The daemon answers with the restored secret's metadata; a bare `ok`
  // may carry its own words.
  if (auto* ok = std::get_if<result::Ok>(&*reply); ok != nullptr && ok->detail) {
    co_return content_text(std::move(*ok->detail));
  }
  if (!std::holds_alternative<result::Ok>(*reply) && !std::holds_alternative<result::Describe>(*reply)) {
    co_return std::unexpected(unexpected_reply("Restore"));
  }
  co_return content_text("restored '" + args->name + "'");
}

asio::awaitable<ToolResult> lock(ServerState& state, const Value&) {
  proto::ipc::Method request = method::Lock{};
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "Lock");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_text("vault locked");
}

}  // namespace tresk::mcp::handlers
