// secret_set_rotation, secret_set_approval and secret_bind_project: how a
// secret is guarded. The model's limits (an approval policy only tightened,
// a directory binding only set once and never cleared) are the daemon's to
// enforce for the `mcp` role; these handlers pass the ask on as given.

#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;

struct SetRotationArgs {
  std::string name;
  std::optional<std::uint32_t> interval_days;
  bool clear = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &SetRotationArgs::name), field("interval_days", &SetRotationArgs::interval_days),
                      field("clear", &SetRotationArgs::clear, Defaulted)};
  }
};

struct SetApprovalArgs {
  std::string name;
  proto::ApprovalMode mode{};

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &SetApprovalArgs::name), field("mode", &SetApprovalArgs::mode)};
  }
};

struct BindProjectArgs {
  std::string name;
  std::string cwd;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &BindProjectArgs::name), field("cwd", &BindProjectArgs::cwd)};
  }
};

}  // namespace

asio::awaitable<ToolResult> set_rotation(ServerState& state, const Value& arguments) {
  auto args = read_args<SetRotationArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  if (!args->interval_days && !args->clear)
    co_return std::unexpected(RpcError::invalid_params("provide `interval_days` or set `clear=true`"));
  // The daemon keeps the period within its bounds and lets `clear` win.
  proto::ipc::Method request = method::SetRotation{std::move(args->name), args->interval_days, args->clear};
  co_return co_await changed_secret(state, std::move(request), "SetRotation");
}

asio::awaitable<ToolResult> set_approval(ServerState& state, const Value& arguments) {
  auto args = read_args<SetApprovalArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::ipc::Method request =
      method::SecretSetApproval{std::move(args->name), args->mode, proto::ipc::CallerRole::Mcp};
  co_return co_await changed_secret(state, std::move(request), "SecretSetApproval");
}

asio::awaitable<ToolResult> bind_project(ServerState& state, const Value& arguments) {
  auto args = read_args<BindProjectArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // Never an empty list: this tool cannot ask to lift a binding.
  std::vector<std::string> paths{std::move(args->cwd)};
  proto::ipc::Method request =
      method::SecretSetAcl{std::move(args->name), std::move(paths), proto::ipc::CallerRole::Mcp};
  co_return co_await changed_secret(state, std::move(request), "SecretSetAcl");
}

}  // namespace tresk::mcp::handlers
