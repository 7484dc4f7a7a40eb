// secret_status the plain way: one short daemon request, made on the
// loop's own thread with the blocking client and answered from the
// record's written text, without a value tree. The coroutine form
// (read_tools.cpp) serves a daemon not yet up.

#include "tresk/base/json_sorted.hpp"
#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {

Value status_result(const proto::ipc::result::Status& status) {
  return content_json_written(base::json::to_json_sorted(status));
}

std::optional<ToolResult> status_plain(ServerState& state, const Value&, const ipc::ClientOptions& wait) {
  proto::ipc::Method request = proto::ipc::method::Status{};
  auto reply = call_daemon_plain(state, request, wait);
  if (!reply) return std::nullopt;
  if (!*reply) return ToolResult(std::unexpected(std::move(reply->error())));
  const auto* s = std::get_if<proto::ipc::result::Status>(&**reply);
  if (s == nullptr) return ToolResult(std::unexpected(unexpected_reply("Status")));
  return ToolResult(status_result(*s));
}

}  // namespace tresk::mcp::handlers
