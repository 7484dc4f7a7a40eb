// Entity merge and deletion. The model role may ask what a merge would do
// but never apply one nor delete anything.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/refusal.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

// A confidential project is only an id to the model: its name, its aliases
// and what the vault says of it in a refusal stay out of what the model is
// shown about a merge that touches it.
bool touches_confidential_project(const vault::Vault& v, std::string_view survivor,
                                  std::span<const std::string> absorbed) {
  const auto confidential = [&](std::string_view id) {
    auto project = v.get_project(id);
    return project && project->confidential;
  };
  if (confidential(survivor)) return true;
  for (const auto& id : absorbed) {
    if (confidential(id)) return true;
  }
  return false;
}

std::expected<ipc::MergePlan, vault::VaultError> for_model(std::expected<ipc::MergePlan, vault::VaultError> plan) {
  if (!plan) {
    if (plan.error().kind() == vault::VaultError::Kind::NotFound) return plan;
    return std::unexpected(vault::VaultError::invalid_input(std::string(ipc::kModelMergeTouchesConfidential)));
  }
  plan->survivor_name.clear();
  for (auto& name : plan->absorbed_names) name.clear();
  plan->kept_aliases.clear();
  return plan;
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::EntityMerge& p) {
  if (p.role == ipc::CallerRole::Mcp && p.apply)
    co_return co_await refuse_role(call, "entity_merge", ipc::kModelMayOnlyPlanMerge);

  const bool apply = p.apply;
  const bool model = p.role == ipc::CallerRole::Mcp;
  auto step = [kind = p.kind, survivor = std::move(p.survivor_id), absorbed = std::move(p.absorbed_ids), apply,
               model](vault::Vault& v) {
    const std::span<const std::string> ids(absorbed);
    if (kind == proto::EntityKind::Party) return v.merge_parties(survivor, ids, apply);
    auto plan = v.merge_projects(survivor, ids, apply);
    if (model && touches_confidential_project(v, survivor, ids)) return for_model(std::move(plan));
    return plan;
  };
  auto plan = co_await call.state->with_vault_mut(step);
  if (!plan) {
    if (plan.error().is_locked()) co_return vault_locked();
    // A failed application is a refused change; a failed plan changed nothing.
    if (apply) co_await audit(call, std::nullopt, "entity_merge", "denied");
    co_return vault_failure(plan.error(), {{"not found", ErrorCode::NotFound}}, ErrorCode::BadRequest);
  }
  if (apply) {
    std::optional<std::string> survivor = plan->survivor_name;
    co_await audit(call, std::move(survivor), "entity_merge", "ok");
    for (const auto& name : plan->affected_secrets) {
      std::optional<std::string> secret = name;
      co_await audit(call, std::move(secret), "entity_link_rewrite", "ok");
    }
  }
  co_return ipc::ResponseBody{ipc::result::MergePlan{std::move(*plan)}};
}

asio::awaitable<Outcome> handle(Call& call, m::ProjectDelete& p) {
  auto step = [id = p.id](vault::Vault& v) { return v.delete_project(id); };
  auto deleted = co_await call.state->with_vault_mut(step);
  if (!deleted) co_return vault_failure(deleted.error(), {}, ErrorCode::NotFound);
  std::optional<std::string> id = std::move(p.id);
  co_await audit(call, std::move(id), "project_delete", "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{}};
}

asio::awaitable<Outcome> handle(Call& call, m::PartyDelete& p) {
  auto step = [id = p.id](vault::Vault& v) { return v.delete_party(id); };
  auto deleted = co_await call.state->with_vault_mut(step);
  if (!deleted) co_return vault_failure(deleted.error(), {}, ErrorCode::NotFound);
  std::optional<std::string> id = std::move(p.id);
  co_await audit(call, std::move(id), "party_delete", "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{}};
}

}  // namespace tresk::daemon::server
