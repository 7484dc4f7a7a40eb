// secret_request_access, secret_list_grants and secret_release_grants: the
// agent's side of the grant cycle. Approving stays with the human; none of
// these creates or widens a grant.

#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::CallerRole;

struct RequestAccessArgs {
  std::string name;
  std::string reason;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &RequestAccessArgs::name),
                      base::json::field("reason", &RequestAccessArgs::reason)};
  }
};

struct ReleaseArgs {
  std::optional<std::string> name;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() { return std::tuple{base::json::field("name", &ReleaseArgs::name)}; }
};

}  // namespace

asio::awaitable<ToolResult> request_access(ServerState& state, const Value& arguments) {
  auto args = read_args<RequestAccessArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  method::RequestAccess m;
  m.name = args->name;
  m.reason = std::move(args->reason);
  m.role = CallerRole::Mcp;
  proto::ipc::Method request = std::move(m);
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "RequestAccess");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The daemon's detail says whether the user must now approve, or a grant
  // or the policy already lets the secret through.
  co_return content_json(
      Value::object({{"name", args->name}, {"status", reply->detail.value_or("access requested")}}));
}

asio::awaitable<ToolResult> list_grants(ServerState& state, const Value&) {
  method::ListGrants m;
  m.role = CallerRole::Mcp;
  proto::ipc::Method request = std::move(m);
  auto reply = co_await ask_daemon<result::Grants>(state, std::move(request), "ListGrants");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Array grants;
  grants.reserve(reply->grants.size());
  for (const auto& g : reply->grants) {
    grants.push_back(Value::object({{"expires_in_secs", Value(g.expires_in_secs)},
                                    {"name", g.name},
                                    {"remaining_uses", g.remaining_uses ? Value(*g.remaining_uses) : Value()}}));
  }
  co_return content_json(Value::object({{"grants", Value(std::move(grants))}}));
}

asio::awaitable<ToolResult> release_grants(ServerState& state, const Value& arguments) {
  auto args = read_args<ReleaseArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  method::ReleaseGrants m;
  m.name = std::move(args->name);
  m.role = CallerRole::Mcp;
  proto::ipc::Method request = std::move(m);
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "ReleaseGrants");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_json(Value::object({{"status", reply->detail.value_or("released")}}));
}

}  // namespace tresk::mcp::handlers
