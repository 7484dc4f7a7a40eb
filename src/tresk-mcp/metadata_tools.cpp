// secret_edit_metadata: purpose, scope and expiry. The daemon keeps the
// expiry with the labels and purpose and scope with the basics, so a call
// may take two requests, expiry first; each is sent only when asked for.

#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

struct EditMetadataArgs {
  std::string name;
  std::optional<std::string> purpose;
  bool purpose_clear = false;
  std::optional<std::string> scope;
  bool scope_clear = false;
  std::optional<std::string> expires_at;
  bool expires_at_clear = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    using A = EditMetadataArgs;
    return std::tuple{field("name", &A::name),
                      field("purpose", &A::purpose),
                      field("purpose_clear", &A::purpose_clear, Defaulted),
                      field("scope", &A::scope),
                      field("scope_clear", &A::scope_clear, Defaulted),
                      field("expires_at", &A::expires_at),
                      field("expires_at_clear", &A::expires_at_clear, Defaulted)};
  }
};

// The two requests are separate writes: when the second is refused the
// first stays done, and the agent must not read the error as "nothing
// changed".
RpcError after_expiry_changed(RpcError error) {
  error.message = "the expiry date was changed, but purpose and scope were not: " + error.message;
  return error;
}

}  // namespace

asio::awaitable<ToolResult> edit_metadata(ServerState& state, const Value& arguments) {
  auto args = read_args<EditMetadataArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  const bool expiry = args->expires_at.has_value() || args->expires_at_clear;
  const bool basics = args->purpose.has_value() || args->scope.has_value() || args->purpose_clear || args->scope_clear;
  if (!expiry && !basics) {
    co_return std::unexpected(RpcError::invalid_params(
        "at least one of purpose, scope, expires_at, purpose_clear, scope_clear, expires_at_clear must be provided"));
  }

  if (expiry) {
    method::UpdateMetadata update;
    update.name = args->name;
    update.expires_at = std::move(args->expires_at);
    update.clear_expires_at = args->expires_at_clear;
    update.role = proto::ipc::CallerRole::Mcp;
    proto::ipc::Method request = std::move(update);
    if (!basics) co_return co_await changed_secret(state, std::move(request), "UpdateMetadata");
    auto reply = co_await call_daemon(state, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
  }

  method::UpdateBasics update;
  update.name = std::move(args->name);
  update.purpose = std::move(args->purpose);
  update.clear_purpose = args->purpose_clear;
  update.scope = std::move(args->scope);
  update.clear_scope = args->scope_clear;
  proto::ipc::Method request = std::move(update);
  auto outcome = co_await changed_secret(state, std::move(request), "UpdateBasics");
  if (!outcome && expiry) co_return std::unexpected(after_expiry_changed(std::move(outcome.error())));
  co_return outcome;
}

}  // namespace tresk::mcp::handlers
