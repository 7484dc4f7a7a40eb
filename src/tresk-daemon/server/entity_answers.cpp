#include "server/entity_answers.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace tresk::daemon::server {

namespace ipc = proto::ipc;
namespace result = proto::ipc::result;

namespace {

bool for_model(ipc::CallerRole role) { return role == ipc::CallerRole::Mcp; }

bool anchor_matches(const proto::SpaceAnchor& anchor, const proto::SecretMeta& secret) {
  const auto& inventory = secret.inventory;
  if (const auto* party = std::get_if<proto::PartyAnchor>(&anchor)) {
    return std::ranges::any_of(inventory.party_links,
                               [&](const proto::SecretPartyLink& link) { return link.party_id == party->party_id; });
  }
  if (const auto* project = std::get_if<proto::ProjectAnchor>(&anchor)) {
    return std::ranges::find(inventory.project_ids, project->project_id) != inventory.project_ids.end();
  }
  if (const auto* filter = std::get_if<proto::FilterAnchor>(&anchor)) return filter->rule.matches(secret);
  return false;
}

}  // namespace

ipc::ResponseBody party_response(ipc::CallerRole role, proto::Party party) {
  if (for_model(role)) return result::PartyView{proto::PartyView::from(party)};
  return result::Party{std::move(party)};
}

ipc::ResponseBody parties_response(ipc::CallerRole role, std::vector<proto::Party> parties) {
  if (!for_model(role)) return result::Parties{std::move(parties)};
  result::PartyViews views;
  for (const auto& p : parties) views.parties.push_back(proto::PartyView::from(p));
  return views;
}

ipc::ResponseBody project_response(ipc::CallerRole role, proto::Project project) {
  if (for_model(role)) return result::ProjectView{proto::ProjectView::from(project)};
  return result::Project{std::move(project)};
}

ipc::ResponseBody projects_response(ipc::CallerRole role, std::vector<proto::Project> projects) {
  if (!for_model(role)) return result::Projects{std::move(projects)};
  result::ProjectViews views;
  for (const auto& p : projects) views.projects.push_back(proto::ProjectView::from(p));
  return views;
}

ipc::ResponseBody space_response(ipc::CallerRole role, proto::Space space) {
  if (for_model(role)) return result::SpaceView{proto::SpaceView::from(space)};
  return result::Space{std::move(space)};
}

ipc::ResponseBody spaces_response(ipc::CallerRole role, std::vector<proto::Space> spaces,
                                  const std::vector<proto::SecretMeta>& secrets) {
  if (for_model(role)) {
    result::SpaceViews views;
    for (const auto& s : spaces) {
      ipc::SpaceViewWithMembers row{proto::SpaceView::from(s), space_members(s, secrets)};
      views.spaces.push_back(std::move(row));
    }
    return views;
  }
  result::Spaces rows;
  for (auto& s : spaces) {
    auto members = space_members(s, secrets);
    rows.spaces.push_back(ipc::SpaceWithMembers{std::move(s), std::move(members)});
  }
  return rows;
}

std::vector<std::string> space_members(const proto::Space& space, const std::vector<proto::SecretMeta>& secrets) {
  std::vector<std::string> names;
  for (const auto& secret : secrets) {
    const bool included = std::ranges::find(space.include, secret.name) != space.include.end();
    if (!included && !anchor_matches(space.anchor, secret)) continue;
    if (std::ranges::find(names, secret.name) == names.end()) names.push_back(secret.name);
  }
  return names;
}

}  // namespace tresk::daemon::server
