// secret_record_usage, secret_link, secret_project_link and
// secret_party_link: one entry added to or removed from one list of a
// secret's inventory, through set_inventory_call.

#include <array>

#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/key_args.hpp"

namespace tresk::mcp::handlers {
namespace {

struct RecordUsageArgs {
  std::string name;
  std::string platform;
  std::optional<std::string> project_name;
  std::optional<std::string> project_id;
  std::optional<std::string> url;
  std::optional<std::string> env;
  // Marked Defaulted in json_fields, so a call that leaves it out adds the usage.
  bool remove = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    using A = RecordUsageArgs;
    return std::tuple{field("name", &A::name),         field("platform", &A::platform),
                      field("project_name", &A::project_name), field("project_id", &A::project_id),
                      field("url", &A::url),           field("env", &A::env),
                      field("remove", &A::remove, Defaulted)};
  }
};

struct LinkArgs {
  std::string name;
  std::string label;
  // Optional here because removal goes by label alone. link() itself insists on it when adding.
  std::optional<std::string> url;
  bool remove = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("name", &LinkArgs::name), field("label", &LinkArgs::label), field("url", &LinkArgs::url),
                      field("remove", &LinkArgs::remove, Defaulted)};
  }
};

// Wording for the two error messages of party_role. Names are matched against the enum, not
// against this text, so a role added to the enum has to be added here by hand.
constexpr std::string_view kRoleChoices = "`account`, `owner`, `billing`, `technical`, `security`, `contact`";

// Absent or null: `account`. The text must name a role exactly.
std::expected<proto::SecretPartyRole, RpcError> party_role(const KeyArgs& keys) {
  // Two levels: the outer one fails when role has the wrong type, the inner one is empty when no
  // role was given.
  auto text = keys.optional_text("role");
  if (!text) {
    return std::unexpected(RpcError::invalid_params("`role` must be a string, one of " + std::string(kRoleChoices)));
  }
  if (!*text) return proto::SecretPartyRole::Account;
  const auto names = base::json::enum_names<proto::SecretPartyRole>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The position in names is taken as the enum's value, which holds as long as the enumerators
    // count up from 0 in the order enum_names lists them. The match is exact, so "Owner" is
    // refused.
    if (names[i] == **text) return static_cast<proto::SecretPartyRole>(i);
  }
  // The refused text is not repeated in the message.
  return std::unexpected(RpcError::invalid_params("unknown role, expected one of " + std::string(kRoleChoices)));
}

}  // namespace

// The usage is built in full whether it is added or removed, because a removal needs the key
// computed from it.
asio::awaitable<ToolResult> record_usage(ServerState& state, const Value& arguments) {
  auto args = read_args<RecordUsageArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::UsageRef usage;
  usage.platform = std::move(args->platform);
  usage.project_name = std::move(args->project_name);
  usage.project_id = std::move(args->project_id);
  usage.url = std::move(args->url);
  usage.env = std::move(args->env);
  proto::InventoryPatch patch;
  if (args->remove) {
    // The daemon is given a key, not the usage. A caller therefore removes an entry by describing
    // it again, and whatever fields key() draws on must match those it was recorded with.
    patch.remove_usage_keys.push_back(usage.key());
  } else {
    patch.add_usages.push_back(std::move(usage));
  }
  co_return co_await set_inventory_call(state, std::move(args->name), std::move(patch));
}

asio::awaitable<ToolResult> link(ServerState& state, const Value& arguments) {
  auto args = read_args<LinkArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::InventoryPatch patch;
  if (args->remove) {
    patch.remove_link_labels.push_back(std::move(args->label));
  } else {
    // Without a url an add stops here and nothing is sent. With remove=true this line is not
    // reached, and a url that was given is ignored.
    if (!args->url) co_return std::unexpected(RpcError::invalid_params("url is required unless remove=true"));
    patch.add_links.push_back({std::move(args->label), std::move(*args->url)});
  }
  co_return co_await set_inventory_call(state, std::move(args->name), std::move(patch));
}

// Arguments are checked one after another and the first bad one is reported, before anything is
// sent.
asio::awaitable<ToolResult> project_link(ServerState& state, const Value& arguments) {
  const KeyArgs keys(arguments);
  auto name = keys.required_text("name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto project_id = keys.required_text("project_id");
  if (!project_id) co_return std::unexpected(std::move(project_id.error()));
  auto remove = keys.flag("remove");
  if (!remove) co_return std::unexpected(std::move(remove.error()));
  // The conditional below yields a reference to one of the patch's two lists, so the id is put
  // into the patch itself and the other list stays empty.
  proto::InventoryPatch patch;
  (*remove ? patch.remove_project_ids : patch.add_project_ids).push_back(std::move(*project_id));
  co_return co_await set_inventory_call(state, std::move(*name), std::move(patch));
}

asio::awaitable<ToolResult> party_link(ServerState& state, const Value& arguments) {
  const KeyArgs keys(arguments);
  auto name = keys.required_text("name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto party_id = keys.required_text("party_id");
  if (!party_id) co_return std::unexpected(std::move(party_id.error()));
  auto remove = keys.flag("remove");
  if (!remove) co_return std::unexpected(std::move(remove.error()));
  proto::InventoryPatch patch;
  // remove is read before role and primary because it decides whether they count: an unknown role
  // is an error when adding, but does not stop a removal.
  if (*remove) {
    // The daemon drops the party from the secret in every role, so role and
    // primary say nothing here and are not read.
    patch.remove_party_link_ids.push_back(std::move(*party_id));
  } else {
    // Without a role the party is linked as account.
    auto role = party_role(keys);
    if (!role) co_return std::unexpected(std::move(role.error()));
    auto primary = keys.flag("primary");
    if (!primary) co_return std::unexpected(std::move(primary.error()));
    proto::SecretPartyLink party;
    party.party_id = std::move(*party_id);
    party.role = *role;
    party.primary = *primary;
    patch.add_party_links.push_back(std::move(party));
  }
  co_return co_await set_inventory_call(state, std::move(*name), std::move(patch));
}

}  // namespace tresk::mcp::handlers
