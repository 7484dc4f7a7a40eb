// The answer of every tool that changes a secret's metadata: the secret as
// the daemon reports it after the change, in the model's view.

#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {

asio::awaitable<ToolResult> changed_secret(ServerState& state, proto::ipc::Method request,
                                           std::string_view reply_name) {
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // call_daemon has already cut the metadata down for the model; the
  // statistics are not part of this answer.
  const auto* d = std::get_if<proto::ipc::result::Describe>(&*reply);
  if (d == nullptr) co_return std::unexpected(unexpected_reply(reply_name));
  co_return content_json(Value::object({{"secret", to_value(d->secret)}}));
}

}  // namespace tresk::mcp::handlers
