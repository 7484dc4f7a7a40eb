// Parties, projects and spaces for the model: lists and creations in their
// short views, and merge plans that are never applied. The daemon answers
// the `mcp` role with views; a reply carrying the full records instead
// (contact details, confidential names) is refused unread.

#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/key_args.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::CallerRole;

// {id, kind, name, title when it has one}
Value party_value(const proto::PartyView& party) { return to_value(party); }

// {id, name and slug when present, status, confidential}: a confidential
// project has neither name nor slug, and the member is left out rather
// than shown as null.
Value project_value(const proto::ProjectView& project) {
  Object out{{"confidential", project.confidential},
             {"id", project.id},
             {"status", base::json::enum_name(project.status)}};
  if (project.name) out.emplace("name", *project.name);
  if (project.slug) out.emplace("slug", *project.slug);
  return Value(std::move(out));
}

template <class Views, class F>
Value array_of(const Views& views, F&& each) {
  Array out;
  out.reserve(views.size());
  for (const auto& v : views) out.push_back(each(v));
  return Value(std::move(out));
}

std::unexpected<RpcError> refuse(std::string_view message) {
  return std::unexpected(RpcError::internal(std::string(message)));
}

}  // namespace

asio::awaitable<ToolResult> party_list(ServerState& state, const Value&) {
  proto::ipc::Method request = method::PartyList{CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (std::holds_alternative<result::Party>(*reply) || std::holds_alternative<result::Parties>(*reply))
    co_return refuse("daemon returned un-redacted party data to the model role; refusing");
  const auto* views = std::get_if<result::PartyViews>(&*reply);
  if (views == nullptr) co_return std::unexpected(unexpected_reply("PartyList"));
  co_return content_json(Value::object({{"parties", array_of(views->parties, party_value)}}));
}

asio::awaitable<ToolResult> party_create(ServerState& state, const Value& arguments) {
  const KeyArgs keys(arguments);
  auto name = keys.required_text("name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto legal_name = keys.optional_text("legal_name");
  if (!legal_name) co_return std::unexpected(std::move(legal_name.error()));
  auto domain = keys.optional_text("domain");
  if (!domain) co_return std::unexpected(std::move(domain.error()));
  // Always an organization: the model cannot add a person, whose record
  // would hold contact details.
  proto::PartyDraft draft;
  draft.kind = proto::PartyKind::Organization;
  draft.name = std::move(*name);
  draft.legal_name = std::move(*legal_name);
  draft.domain = std::move(*domain);
  proto::ipc::Method request = method::PartyCreate{std::move(draft), CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (std::holds_alternative<result::Party>(*reply))
    co_return refuse("daemon returned an un-redacted party to the model role; refusing");
  const auto* view = std::get_if<result::PartyView>(&*reply);
  if (view == nullptr) co_return std::unexpected(unexpected_reply("PartyCreate"));
  co_return content_json(Value::object({{"party", party_value(view->party)}}));
}

asio::awaitable<ToolResult> project_list(ServerState& state, const Value&) {
  proto::ipc::Method request = method::ProjectList{CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (std::holds_alternative<result::Project>(*reply) || std::holds_alternative<result::Projects>(*reply))
    co_return refuse("daemon returned un-projected project data to the model role; refusing");
  const auto* views = std::get_if<result::ProjectViews>(&*reply);
  if (views == nullptr) co_return std::unexpected(unexpected_reply("ProjectList"));
  co_return content_json(Value::object({{"projects", array_of(views->projects, project_value)}}));
}

asio::awaitable<ToolResult> project_create(ServerState& state, const Value& arguments) {
  const KeyArgs keys(arguments);
  auto name = keys.required_text("name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto party_id = keys.optional_text("party_id");
  if (!party_id) co_return std::unexpected(std::move(party_id.error()));
  auto aliases = keys.texts("aliases");
  if (!aliases) co_return std::unexpected(std::move(aliases.error()));
  proto::ProjectDraft draft;
  draft.name = std::move(*name);
  draft.party_id = std::move(*party_id);
  draft.aliases = std::move(*aliases);
  proto::ipc::Method request = method::ProjectCreate{std::move(draft), CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (std::holds_alternative<result::Project>(*reply))
    co_return refuse("daemon returned an un-projected project to the model role; refusing");
  const auto* view = std::get_if<result::ProjectView>(&*reply);
  if (view == nullptr) co_return std::unexpected(unexpected_reply("ProjectCreate"));
  co_return content_json(Value::object({{"project", project_value(view->project)}}));
}

asio::awaitable<ToolResult> space_list(ServerState& state, const Value&) {
  proto::ipc::Method request = method::SpaceList{CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (std::holds_alternative<result::Spaces>(*reply) || std::holds_alternative<result::Space>(*reply))
    co_return refuse("daemon returned un-projected space data to the model role; refusing");
  const auto* views = std::get_if<result::SpaceViews>(&*reply);
  if (views == nullptr) co_return std::unexpected(unexpected_reply("SpaceList"));
  // {"space": {id, name unless confidential, order, confidential}, "members": [...]}
  co_return content_json(Value::object(
      {{"spaces", array_of(views->spaces, [](const proto::ipc::SpaceViewWithMembers& s) { return to_value(s); })}}));
}

asio::awaitable<ToolResult> entity_merge_plan(ServerState& state, const Value& arguments) {
  const KeyArgs keys(arguments);
  auto survivor = keys.required_text("survivor_id");
  if (!survivor) co_return std::unexpected(std::move(survivor.error()));
  auto absorbed = keys.texts("absorbed_ids");
  if (!absorbed) co_return std::unexpected(std::move(absorbed.error()));
  if (absorbed->empty())
    co_return std::unexpected(RpcError::invalid_params("absorbed_ids must name at least one project"));
  auto kind_text = keys.optional_text("kind");
  proto::EntityKind kind = proto::EntityKind::Project;
  if (!kind_text || (*kind_text && **kind_text != "project" && **kind_text != "party"))
    co_return std::unexpected(RpcError::invalid_params(R"(kind must be "project" or "party")"));
  if (*kind_text && **kind_text == "party") kind = proto::EntityKind::Party;
  // Only ever a plan: the model never applies a merge.
  method::EntityMerge merge;
  merge.kind = kind;
  merge.survivor_id = std::move(*survivor);
  merge.absorbed_ids = std::move(*absorbed);
  merge.apply = false;
  merge.role = CallerRole::Mcp;
  proto::ipc::Method request = std::move(merge);
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* plan = std::get_if<result::MergePlan>(&*reply);
  if (plan == nullptr) co_return std::unexpected(unexpected_reply("EntityMerge"));
  co_return content_json(Value::object({{"plan", to_value(plan->plan)}}));
}

}  // namespace tresk::mcp::handlers
