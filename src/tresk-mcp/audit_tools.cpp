// secret_audit_log: the newest page of the daemon's audit log, entries as
// the daemon wrote them (they never hold a value).

#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

struct AuditArgs {
  std::uint64_t limit = 50;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("limit", &AuditArgs::limit, base::json::Defaulted)};
  }
};

}  // namespace

asio::awaitable<ToolResult> audit_log(ServerState& state, const Value& arguments) {
  auto args = read_args<AuditArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // No bound here: the daemon caps a page itself.
  proto::ipc::Method request = method::Audit{args->limit, 0};
  auto reply = co_await ask_daemon<result::Audit>(state, std::move(request), "Audit");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Array entries;
  entries.reserve(reply->entries.size());
  for (const auto& e : reply->entries) entries.push_back(to_value(e));
  co_return content_json(Value::object({{"entries", Value(std::move(entries))}}));
}

}  // namespace tresk::mcp::handlers
