// Party, project and space methods. The model role lists, describes and
// creates (organizations only, without contact details) and sees short
// views; updates and deletions are for the CLI and the app.

#include <optional>
#include <string>
#include <utility>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/payloads.hpp"
#include "server/refusal.hpp"
#include "tresk/daemon/vault_steps.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

constexpr ErrorMatch kNotFound{"not found", ErrorCode::NotFound};

// One space: the record, or the model's view.
Outcome space_response(proto::Space space, ipc::CallerRole role) {
  if (role == ipc::CallerRole::Mcp) return ipc::ResponseBody{ipc::result::SpaceView{proto::SpaceView::from(space)}};
  return ipc::ResponseBody{ipc::result::Space{std::move(space)}};
}

// The audit entry of a change that went through.
asio::awaitable<void> audit_change(Call& call, std::string name, std::string_view action) {
  std::optional<std::string> secret = std::move(name);
  co_await audit(call, std::move(secret), action, "ok");
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::PartyCreate& p) {
  if (p.role == ipc::CallerRole::Mcp) {
    if (p.draft.kind == proto::PartyKind::Person)
      co_return co_await refuse_role(call, "party_create", ipc::kModelCreatesOnlyOrganizations);
    if (p.draft.email || p.draft.phone)
      co_return co_await refuse_role(call, "party_create", ipc::kModelWritesNoContactPii);
  }
  auto step = [draft = std::move(p.draft)](vault::Vault& v) mutable { return v.create_party(std::move(draft)); };
  auto created = co_await call.state->with_vault_mut(step);
  if (!created) co_return vault_failure(created.error(), {}, ErrorCode::BadRequest);
  co_await audit_change(call, created->name, "party_create");
  co_return party_response(std::move(*created), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::PartyList& p) {
  auto step = [](vault::Vault& v) { return v.list_parties(); };
  auto parties = co_await call.state->with_vault_mut(step);
  if (!parties) co_return vault_failure(parties.error(), {}, ErrorCode::Internal);
  co_return parties_response(std::move(*parties), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::PartyDescribe& p) {
  auto step = [id = std::move(p.id)](vault::Vault& v) { return v.get_party(id); };
  auto party = co_await call.state->with_vault_mut(step);
  if (!party) co_return vault_failure(party.error(), {}, ErrorCode::NotFound);
  co_return party_response(std::move(*party), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::PartyUpdate& p) {
  auto step = [id = std::move(p.id), patch = std::move(p.patch)](vault::Vault& v) mutable {
    return v.update_party(id, std::move(patch));
  };
  auto party = co_await call.state->with_vault_mut(step);
  if (!party) co_return vault_failure(party.error(), {kNotFound}, ErrorCode::BadRequest);
  co_await audit_change(call, party->name, "party_update");
  co_return party_response(std::move(*party), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::ProjectCreate& p) {
  auto step = [draft = std::move(p.draft)](vault::Vault& v) mutable { return v.create_project(std::move(draft)); };
  auto created = co_await call.state->with_vault_mut(step);
  if (!created) co_return vault_failure(created.error(), {}, ErrorCode::BadRequest);
  co_await audit_change(call, created->name, "project_create");
  co_return project_response(std::move(*created), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::ProjectList& p) {
  auto step = [](vault::Vault& v) { return v.list_projects(); };
  auto projects = co_await call.state->with_vault_mut(step);
  if (!projects) co_return vault_failure(projects.error(), {}, ErrorCode::Internal);
  co_return projects_response(std::move(*projects), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::ProjectDescribe& p) {
  auto step = [id = std::move(p.id)](vault::Vault& v) { return v.get_project(id); };
  auto project = co_await call.state->with_vault_mut(step);
  if (!project) co_return vault_failure(project.error(), {}, ErrorCode::NotFound);
  co_return project_response(std::move(*project), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::ProjectUpdate& p) {
  auto step = [id = std::move(p.id), patch = std::move(p.patch)](vault::Vault& v) mutable {
    return v.update_project(id, std::move(patch));
  };
  auto project = co_await call.state->with_vault_mut(step);
  if (!project) co_return vault_failure(project.error(), {kNotFound}, ErrorCode::BadRequest);
  co_await audit_change(call, project->name, "project_update");
  co_return project_response(std::move(*project), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SpaceCreate& p) {
  auto step = [draft = std::move(p.draft)](vault::Vault& v) mutable { return v.create_space(std::move(draft)); };
  auto created = co_await call.state->with_vault_mut(step);
  if (!created) co_return vault_failure(created.error(), {}, ErrorCode::BadRequest);
  co_await audit_change(call, created->name, "space_create");
  co_return space_response(std::move(*created), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SpaceList& p) {
  // Spaces and secrets from one hold of the lock, so members match the spaces.
  auto step = [](vault::Vault& v) { return steps::space_list(v); };
  auto listing = co_await call.state->with_vault_mut(step);
  if (!listing) co_return vault_failure(listing.error(), {}, ErrorCode::Internal);
  co_return spaces_response(std::move(listing->spaces), listing->secrets, p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SpaceUpdate& p) {
  auto step = [id = std::move(p.id), patch = std::move(p.patch)](vault::Vault& v) mutable {
    return v.update_space(id, std::move(patch));
  };
  auto space = co_await call.state->with_vault_mut(step);
  if (!space) co_return vault_failure(space.error(), {kNotFound}, ErrorCode::BadRequest);
  co_await audit_change(call, space->name, "space_update");
  co_return space_response(std::move(*space), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SpaceDelete& p) {
  auto step = [id = p.id](vault::Vault& v) { return v.delete_space(id); };
  auto deleted = co_await call.state->with_vault_mut(step);
  if (!deleted) co_return vault_failure(deleted.error(), {}, ErrorCode::NotFound);
  co_await audit_change(call, std::move(p.id), "space_delete");
  co_return ipc::ResponseBody{ipc::result::Ok{}};
}

}  // namespace tresk::daemon::server
