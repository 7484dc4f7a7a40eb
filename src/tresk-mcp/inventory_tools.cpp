// secret_set_inventory, and the one request through which every inventory
// tool changes a secret's inventory.

#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

struct SetInventoryArgs {
  std::string name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_account;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> runbook_url;
  std::optional<std::string> owner;
  bool provider_clear = false;
  bool provider_account_clear = false;
  bool client_clear = false;
  bool project_clear = false;
  bool dashboard_url_clear = false;
  bool runbook_url_clear = false;
  bool owner_clear = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    using A = SetInventoryArgs;
    return std::tuple{field("name", &A::name),
                      field("provider", &A::provider),
                      field("provider_account", &A::provider_account),
                      field("client", &A::client),
                      field("project", &A::project),
                      field("dashboard_url", &A::dashboard_url),
                      field("runbook_url", &A::runbook_url),
                      field("owner", &A::owner),
                      field("provider_clear", &A::provider_clear, Defaulted),
                      field("provider_account_clear", &A::provider_account_clear, Defaulted),
                      field("client_clear", &A::client_clear, Defaulted),
                      field("project_clear", &A::project_clear, Defaulted),
                      field("dashboard_url_clear", &A::dashboard_url_clear, Defaulted),
                      field("runbook_url_clear", &A::runbook_url_clear, Defaulted),
                      field("owner_clear", &A::owner_clear, Defaulted)};
  }
};

}  // namespace

asio::awaitable<ToolResult> set_inventory_call(ServerState& state, std::string name, proto::InventoryPatch patch) {
  proto::ipc::Method request =
      proto::ipc::method::SecretSetInventory{std::move(name), std::move(patch), proto::ipc::CallerRole::Mcp};
  // What the model may not see of an inventory (account, client, URLs,
  // owner, links) stays out of the answer even right after it was set.
  co_return co_await changed_secret(state, std::move(request), "SecretSetInventory");
}

asio::awaitable<ToolResult> set_inventory(ServerState& state, const Value& arguments) {
  auto args = read_args<SetInventoryArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // A value and its clear flag both go through; the daemon's merge settles
  // them. A call that changes nothing is still sent.
  proto::InventoryPatch patch;
  patch.provider = std::move(args->provider);
  patch.clear_provider = args->provider_clear;
  patch.provider_account = std::move(args->provider_account);
  patch.clear_provider_account = args->provider_account_clear;
  patch.client = std::move(args->client);
  patch.clear_client = args->client_clear;
  patch.project = std::move(args->project);
  patch.clear_project = args->project_clear;
  patch.dashboard_url = std::move(args->dashboard_url);
  patch.clear_dashboard_url = args->dashboard_url_clear;
  patch.runbook_url = std::move(args->runbook_url);
  patch.clear_runbook_url = args->runbook_url_clear;
  patch.owner = std::move(args->owner);
  patch.clear_owner = args->owner_clear;
  co_return co_await set_inventory_call(state, std::move(args->name), std::move(patch));
}

}  // namespace tresk::mcp::handlers
