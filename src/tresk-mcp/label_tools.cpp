// secret_tag and secret_classify: labels on a secret, never its value. One
// `update_metadata` request each, sent only once the call asks for a change.

#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;

// Both lists may be left out and then stay empty, which `tag` treats like an explicit [].
struct TagArgs {
  std::string name;
  std::vector<std::string> add;
  std::vector<std::string> remove;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &TagArgs::name), field("add", &TagArgs::add, Defaulted),
                      field("remove", &TagArgs::remove, Defaulted)};
  }
};

// Each label has a value and a clear flag; a call that gives neither for a label asks for no
// change to it.
struct ClassifyArgs {
  std::string name;
  std::optional<proto::SecretEnv> env;
  bool env_clear = false;
  std::optional<proto::SecretTier> tier;
  bool tier_clear = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &ClassifyArgs::name), field("env", &ClassifyArgs::env),
                      field("env_clear", &ClassifyArgs::env_clear, Defaulted), field("tier", &ClassifyArgs::tier),
                      field("tier_clear", &ClassifyArgs::tier_clear, Defaulted)};
  }
};

// Both tools send through here, so the role is set in one place; it has to be set before `update`
// is moved into the request.
asio::awaitable<ToolResult> send_update(ServerState& state, method::UpdateMetadata update) {
  update.role = proto::ipc::CallerRole::Mcp;
  proto::ipc::Method request = std::move(update);
  co_return co_await changed_secret(state, std::move(request), "UpdateMetadata");
}

}  // namespace

asio::awaitable<ToolResult> tag(ServerState& state, const Value& arguments) {
  auto args = read_args<TagArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // {"name":"API","add":[]} stops here with no request sent. A tag named in both lists passes and
  // goes out in both.
  if (args->add.empty() && args->remove.empty())
    co_return std::unexpected(RpcError::invalid_params("at least one of `add` or `remove` must be non-empty"));
  method::UpdateMetadata update;
  update.name = std::move(args->name);
  update.add_tags = std::move(args->add);
  update.remove_tags = std::move(args->remove);
  co_return co_await send_update(state, std::move(update));
}

asio::awaitable<ToolResult> classify(ServerState& state, const Value& arguments) {
  auto args = read_args<ClassifyArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // Only a true flag counts as a change: {"name":"API","env_clear":false} is refused, while
  // "env_clear":true alone is enough.
  if (!args->env && !args->tier && !args->env_clear && !args->tier_clear) {
    co_return std::unexpected(
        RpcError::invalid_params("at least one of env, tier, env_clear, tier_clear must be provided"));
  }
  method::UpdateMetadata update;
  update.name = std::move(args->name);
  // A value and its clear flag are not checked against each other: with env given and env_clear
  // true, both go into the request.
  update.env = args->env;
  update.clear_env = args->env_clear;
  update.tier = args->tier;
  update.clear_tier = args->tier_clear;
  co_return co_await send_update(state, std::move(update));
}

}  // namespace tresk::mcp::handlers
