// Project records and the opener of every entity record. Secrets link to
// projects through their inventory's project_ids; nothing here touches
// secrets.

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/entities.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// Returns the trimmed name with its case kept, and the slug derived from it: "  Billing API "
// gives "Billing API" and "billing-api". A name such as "!!" is not blank but leaves no slug,
// hence the second error. Different names can share a slug, as "Web App" and "web_app" do, so
// callers check for clashes by slug. The second argument only words the errors.
std::expected<std::pair<std::string, std::string>, VaultError> entity_name_and_slug(std::string_view raw,
                                                                                    std::string_view what) {
  const std::string_view name = base::unicode::trim(raw);
  if (name.empty()) return std::unexpected(VaultError::invalid_input(std::string(what) + " name cannot be empty"));
  std::string slug = proto::project_slug(name);
  if (slug.empty()) {
    return std::unexpected(
        VaultError::invalid_input(std::string(what) + " name must contain at least one letter or digit"));
  }
  return std::pair{std::string(name), std::move(slug)};
}

namespace {

// Ignores ASCII case but not surrounding spaces, so callers trim the text first.
bool holds_alias(const std::vector<std::string>& aliases, std::string_view text) {
  return std::any_of(aliases.begin(), aliases.end(), [&](const auto& a) { return base::ascii_iequals(a, text); });
}

}  // namespace

// Opens the record whatever its kind and even if it is marked deleted; callers have to check both,
// as update_project does.
std::expected<VaultEntityBody, VaultError> Vault::decrypt_entity(const VaultRecord& record) const {
  return open_entity(kek_, record);
}

std::vector<proto::Project> Vault::list_projects() const {
  // Stored position breaks ties: stable without std::stable_sort.
  std::vector<std::tuple<std::string, std::size_t, proto::Project>> keyed;
  for_each_readable_entity(kek_, entities_, [&](VaultEntityBody body) {
    if (body.project && !body.project->deleted_at) {
      // The key is built in its own statement because the next one moves the project away. The
      // position is the number of entries kept so far.
      std::string key = base::unicode::to_lower(body.project->name);
      keyed.emplace_back(std::move(key), keyed.size(), std::move(*body.project));
    }
  });
  // Compares key and position only, so Project needs no ordering. Positions are unique, so no two
  // entries ever compare equal. Keys compare by bytes, which puts "Ärger" after "beta".
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<proto::Project> out;
  out.reserve(keyed.size());
  for (auto& [key, position, project] : keyed) out.push_back(std::move(project));
  return out;
}

// Trims and lower-cases the argument but does not turn it into a slug: "  WEB-APP " finds
// "web-app", "web app" does not. Each call builds the full project list, opening the entity
// records again, so avoid it in loops.
std::optional<proto::Project> Vault::find_project_by_slug(std::string_view slug) const {
  const std::string wanted = base::trim_lower(slug);
  for (proto::Project& project : list_projects()) {
    if (project.slug == wanted) return std::move(project);
  }
  return std::nullopt;
}

std::expected<proto::Project, VaultError> Vault::get_project(std::string_view id) const {
  return live_or_merged_into<proto::Project>(entities_, id,
                                             [&](const VaultRecord& r) { return read_project(kek_, r); });
}

// The name and slug checks come before anything is built, and sealing comes before the list grows,
// so a refusal or a failed seal leaves the list as it was.
std::expected<proto::Project, VaultError> Vault::create_project(proto::ProjectDraft draft) {
  auto named = entity_name_and_slug(draft.name, "project");
  if (!named) return std::unexpected(std::move(named).error());
  auto& [name, slug] = *named;
  if (auto existing = find_project_by_slug(slug)) {
    return std::unexpected(VaultError::invalid_input("a project named '" + existing->name + "' already exists (slug '" +
                                                     slug + "') — link to it, or rename one of the two"));
  }

  const std::string now = base::now_ts();
  proto::Project project;
  project.id = base::new_uuid_v4();
  for (const std::string& raw : draft.aliases) {
    const std::string_view alias = base::unicode::trim(raw);
    // Skips blanks, the project's own name and repeats, keeping the first spelling: for "Billing
    // API", the aliases " billing api", "Pay", "PAY" and "Invoices" become "Pay" and "Invoices".
    // The loop must stay above the move of the name, which it still reads.
    if (alias.empty() || base::ascii_iequals(alias, name) || holds_alias(project.aliases, alias)) continue;
    project.aliases.emplace_back(alias);
  }
  project.name = std::move(name);
  project.slug = std::move(slug);
  project.party_id = norm_entity_opt(std::move(draft.party_id));
  project.repo_path = norm_entity_opt(std::move(draft.repo_path));
  project.created_at = now;
  project.updated_at = now;
  project.device_id = device_id_;

  auto record = seal_value(kek_, project.id, VaultEntityBody::of(project));
  if (!record) return std::unexpected(std::move(record).error());
  entities_.push_back(std::move(*record));
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return project;
}

// Searches the records directly, not through get_project, because the iterator is needed to
// re-seal the record in place. Nothing may add to or remove from the list before then, or the
// iterator would be invalid.
std::expected<proto::Project, VaultError> Vault::update_project(std::string_view id, proto::ProjectPatch patch) {
  const auto at = std::find_if(entities_.begin(), entities_.end(), [&](const auto& r) { return r.id == id; });
  if (at == entities_.end()) return std::unexpected(VaultError::not_found(std::string(id)));
  auto body = decrypt_entity(*at);
  if (!body) return std::unexpected(std::move(body).error());
  // A deleted project and an entity of another kind give the same answer as an unknown id.
  if (!body->project || body->project->deleted_at) return std::unexpected(VaultError::not_found(std::string(id)));
  // All changes below go to this separate object. The stored record is first touched by the
  // re-seal, so a refused name leaves it whole.
  proto::Project project = std::move(*body->project);

  if (patch.name) {
    auto named = entity_name_and_slug(*patch.name, "project");
    if (!named) return std::unexpected(std::move(named).error());
    auto& [name, slug] = *named;
    // The project's own record is excluded, so a rename that keeps the slug, such as "Alpha" to
    // "ALPHA", is not a clash with itself.
    if (auto other = find_project_by_slug(slug); other && other->id != project.id) {
      return std::unexpected(
          VaultError::invalid_input("'" + name + "' collides with the existing project '" + other->name + "'"));
    }
    // Runs before the name is overwritten, so the old name stays known as an alias. Renaming Alpha
    // to Beta and back leaves the aliases "Alpha" and "Beta".
    if (name != project.name && !holds_alias(project.aliases, project.name)) project.aliases.push_back(project.name);
    project.name = std::move(name);
    project.slug = std::move(slug);
  }
  apply_party_scalar(project.party_id, std::move(patch.party_id), patch.clear_party_id);
  apply_party_scalar(project.repo_path, std::move(patch.repo_path), patch.clear_repo_path);
  if (patch.status) project.status = *patch.status;
  if (patch.confidential) project.confidential = *patch.confidential;
  for (const std::string& raw : patch.add_aliases) {
    const std::string_view alias = base::unicode::trim(raw);
    if (alias.empty() || holds_alias(project.aliases, alias)) continue;
    project.aliases.emplace_back(alias);
  }
  // Removal comes last, so it also reaches aliases added by this same patch, including the old
  // name that a rename has just kept.
  if (!patch.remove_aliases.empty()) {
    std::vector<std::string> drop;
    for (const std::string& raw : patch.remove_aliases) drop.push_back(base::trim_lower(raw));
    std::erase_if(project.aliases, [&](const std::string& alias) {
      return std::find(drop.begin(), drop.end(), base::trim_lower(alias)) != drop.end();
    });
  }
  if (auto sealed = reseal_entity(kek_, project, base::now_ts(), device_id_, *at); !sealed) {
    return std::unexpected(std::move(sealed).error());
  }
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved).error());
  return project;
}

// The lookup comes first so that an unknown or already deleted id is refused. The record is marked
// and stays in the list; list_projects filters it out, which frees the slug for a new project.
std::expected<void, VaultError> Vault::delete_project(std::string_view id) {
  auto found = get_project(id);
  if (!found) return std::unexpected(std::move(found).error());
  if (auto marked = mark_entity_deleted(kek_, entities_, std::move(*found), id, device_id_); !marked) return marked;
  return persist();
}

}  // namespace tresk::vault
