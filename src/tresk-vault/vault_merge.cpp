// Party and project merges. Each builds its plan without touching anything;
// when applied, every record it changes is replaced in memory first and the
// vault is saved once at the end. A failure anywhere in the applying half
// (a secret body that does not open, a record gone, the save) puts the
// previous envelopes back, so a failed merge leaves no half-merged state in
// memory for a later save to write.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tresk/proto/normalize.hpp"
#include "tresk/proto/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace {

using IdSet = std::unordered_set<std::string>;

std::string_view kind_text(proto::PartyKind kind) { return proto::json::enum_name(kind); }

bool ascii_member(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const auto& s) { return proto::ascii_iequals(s, text); });
}

// The party's contact fields, in the order their keys are reported.
constexpr std::array<std::pair<std::string_view, std::optional<std::string> proto::Party::*>, 5> kContactFields{{
    {"legal_name", &proto::Party::legal_name},
    {"domain", &proto::Party::domain},
    {"title", &proto::Party::title},
    {"email", &proto::Party::email},
    {"phone", &proto::Party::phone},
}};

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

template <class Records>
std::optional<std::size_t> first_with_id(const Records& records, std::string_view id) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == id) return i;
  }
  return std::nullopt;
}

// Party links pointing into `absorbed` now point to `survivor`; of links that
// then share a key (party and role) the first keeps its place and its flags.
std::vector<proto::SecretPartyLink> relinked_parties(const std::vector<proto::SecretPartyLink>& links,
                                                     const IdSet& absorbed, const std::string& survivor) {
  std::vector<proto::SecretPartyLink> out;
  std::vector<std::pair<std::string, proto::SecretPartyRole>> seen;
  for (proto::SecretPartyLink link : links) {
    if (absorbed.contains(link.party_id)) link.party_id = survivor;
    auto key = link.key();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(link));
  }
  return out;
}

std::vector<std::string> relinked_projects(const std::vector<std::string>& ids, const IdSet& absorbed,
                                           const std::string& survivor) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    const std::string& target = absorbed.contains(id) ? survivor : id;
    if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
  }
  return out;
}

}  // namespace

std::expected<MergePlan, VaultError> Vault::merge_parties(std::string_view survivor_id,
                                                          std::span<const std::string> absorbed, bool apply) {
  // ---- plan: nothing changes ----
  const auto survivor_at = first_with_id(parties_, survivor_id);
  if (!survivor_at) return std::unexpected(VaultError::not_found(std::string(survivor_id)));
  auto opened = decrypt_party(parties_[*survivor_at]);
  if (!opened) return std::unexpected(std::move(opened).error());
  const proto::Party survivor = std::move(*opened);
  if (survivor.merged_into) {
    return std::unexpected(VaultError::invalid_input(
        "'" + survivor.name + "' was itself merged into another party — merge into that one instead"));
  }

  MergePlan plan;
  plan.survivor_id = survivor.id;
  plan.survivor_name = survivor.name;
  std::vector<proto::Party> taken;
  for (const std::string& id : absorbed) {
    if (id == survivor_id) return std::unexpected(VaultError::invalid_input("cannot merge a party into itself"));
    const auto at = first_with_id(parties_, id);
    if (!at) {
      plan.already_merged.push_back(id);
      continue;
    }
    auto party = decrypt_party(parties_[*at]);
    if (!party) return std::unexpected(std::move(party).error());
    if (party->deleted_at || party->merged_into) {
      plan.already_merged.push_back(id);
      continue;
    }
    if (party->kind != survivor.kind) {
      return std::unexpected(VaultError::invalid_input(
          "'" + party->name + "' is a " + std::string(kind_text(party->kind)) + " and '" + survivor.name + "' is a " +
          std::string(kind_text(survivor.kind)) +
          " — an organization and a person are not the same entity. Merge each kind into its own."));
    }
    plan.absorbed_names.push_back(party->name);
    plan.absorbed_ids.push_back(party->id);
    taken.push_back(std::move(*party));
  }

  for (const proto::Party& party : taken) {
    const auto keep = [&](const std::string& text) {
      if (ascii_member(survivor.aliases, text) || ascii_member(plan.kept_aliases, text) ||
          proto::ascii_iequals(survivor.name, text)) {
        return;
      }
      plan.kept_aliases.push_back(text);
    };
    keep(party.name);
    for (const std::string& alias : party.aliases) keep(alias);
  }

  proto::Party working = survivor;
  for (const proto::Party& party : taken) {
    for (const auto& [key, member] : kContactFields) {
      const auto& theirs = party.*member;
      auto& ours = working.*member;
      if (!theirs) continue;
      if (!ours) {
        ours = theirs;
      } else if (*ours != *theirs && std::find(plan.discarded_fields.begin(), plan.discarded_fields.end(), key) ==
                                         plan.discarded_fields.end()) {
        plan.discarded_fields.emplace_back(key);
      }
    }
  }

  const IdSet absorbed_set(plan.absorbed_ids.begin(), plan.absorbed_ids.end());
  for (const SecretMeta& meta : list_metadata(false)) {
    const auto& links = meta.inventory.party_links;
    if (std::any_of(links.begin(), links.end(), [&](const auto& l) { return absorbed_set.contains(l.party_id); })) {
      plan.affected_secrets.push_back(meta.name);
    }
  }

  if (!apply || taken.empty()) return plan;

  // ---- apply: all in memory, one save, everything undone on failure ----
  Snapshot before = snapshot();
  const auto undo = [&](VaultError error) -> std::expected<MergePlan, VaultError> {
    restore(std::move(before));
    return std::unexpected(std::move(error));
  };
  const std::string now = proto::now_ts();

  for (VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) return undo(std::move(body).error());
    const auto& links = body->inventory.party_links;
    if (std::none_of(links.begin(), links.end(), [&](const auto& l) { return absorbed_set.contains(l.party_id); })) {
      continue;
    }
    body->inventory.party_links = relinked_parties(links, absorbed_set, survivor.id);
    auto sealed = stamp_and_seal(record.id, std::move(*body));
    if (!sealed) return undo(std::move(sealed).error());
    record = std::move(*sealed);
  }

  for (const proto::Party& party : taken) {
    const auto at = first_with_id(parties_, party.id);
    if (!at) return undo(VaultError::not_found(party.id));
    proto::Party merged = party;
    merged.merged_into = survivor.id;
    merged.deleted_at = now;
    merged.updated_at = now;
    merged.device_id = device_id_;
    auto sealed = seal_value(kek_, merged.id, merged);
    if (!sealed) return undo(std::move(sealed).error());
    parties_[*at] = std::move(*sealed);
  }

  std::vector<std::size_t> earlier;
  for (std::size_t i = 0; i < parties_.size(); ++i) {
    auto party = decrypt_party(parties_[i]);
    if (!party) return undo(std::move(party).error());
    if (party->merged_into && absorbed_set.contains(*party->merged_into)) earlier.push_back(i);
  }
  for (const std::size_t i : earlier) {
    auto party = decrypt_party(parties_[i]);
    if (!party) return undo(std::move(party).error());
    party->merged_into = survivor.id;
    party->updated_at = now;
    party->device_id = device_id_;
    auto sealed = seal_value(kek_, party->id, *party);
    if (!sealed) return undo(std::move(sealed).error());
    parties_[i] = std::move(*sealed);
  }

  const auto again = first_with_id(parties_, survivor.id);
  if (!again) return undo(VaultError::not_found(std::string(survivor_id)));
  working.aliases.insert(working.aliases.end(), plan.kept_aliases.begin(), plan.kept_aliases.end());
  for (const proto::Party& party : taken) {
    working.merged_ids.push_back(party.id);
    working.merged_ids.insert(working.merged_ids.end(), party.merged_ids.begin(), party.merged_ids.end());
  }
  sort_unique(working.merged_ids);
  working.updated_at = now;
  working.device_id = device_id_;
  auto sealed = seal_value(kek_, working.id, working);
  if (!sealed) return undo(std::move(sealed).error());
  parties_[*again] = std::move(*sealed);

  if (auto saved = persist_or_restore(std::move(before)); !saved) return std::unexpected(std::move(saved).error());
  return plan;
}

std::expected<MergePlan, VaultError> Vault::merge_projects(std::string_view survivor_id,
                                                           std::span<const std::string> absorbed, bool apply) {
  // ---- plan: nothing changes ----
  const auto survivor_at = first_with_id(entities_, survivor_id);
  if (!survivor_at) return std::unexpected(VaultError::not_found(std::string(survivor_id)));
  auto opened = decrypt_entity(entities_[*survivor_at]);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (!opened->project) return std::unexpected(VaultError::not_found(std::string(survivor_id)));
  const proto::Project survivor = std::move(*opened->project);
  if (survivor.merged_into) {
    return std::unexpected(VaultError::invalid_input(
        "'" + survivor.name + "' was itself merged into another project — merge into that one instead"));
  }

  MergePlan plan;
  plan.survivor_id = survivor.id;
  plan.survivor_name = survivor.name;
  std::vector<proto::Project> taken;
  for (const std::string& id : absorbed) {
    if (id == survivor_id) return std::unexpected(VaultError::invalid_input("cannot merge a project into itself"));
    const auto at = first_with_id(entities_, id);
    if (!at) {
      plan.already_merged.push_back(id);
      continue;
    }
    auto body = decrypt_entity(entities_[*at]);
    if (!body) return std::unexpected(std::move(body).error());
    if (!body->project || body->project->deleted_at || body->project->merged_into) {
      plan.already_merged.push_back(id);
      continue;
    }
    proto::Project& project = *body->project;
    if (project.confidential && !survivor.confidential) {
      return std::unexpected(VaultError::invalid_input(
          "'" + project.name + "' is confidential but '" + survivor.name +
          "' is not — merging would reveal its name to the model. Mark '" + survivor.name + "' confidential first."));
    }
    plan.absorbed_names.push_back(project.name);
    plan.absorbed_ids.push_back(project.id);
    taken.push_back(std::move(project));
  }

  for (const proto::Project& project : taken) {
    const auto keep = [&](const std::string& text) {
      if (ascii_member(survivor.aliases, text) || ascii_member(plan.kept_aliases, text)) return;
      plan.kept_aliases.push_back(text);
    };
    keep(project.name);
    for (const std::string& alias : project.aliases) keep(alias);
  }

  const IdSet absorbed_set(plan.absorbed_ids.begin(), plan.absorbed_ids.end());
  for (const SecretMeta& meta : list_metadata(false)) {
    const auto& ids = meta.inventory.project_ids;
    if (std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return absorbed_set.contains(id); })) {
      plan.affected_secrets.push_back(meta.name);
    }
  }

  if (!apply || taken.empty()) return plan;

  // ---- apply: all in memory, one save, everything undone on failure ----
  Snapshot before = snapshot();
  const auto undo = [&](VaultError error) -> std::expected<MergePlan, VaultError> {
    restore(std::move(before));
    return std::unexpected(std::move(error));
  };
  const std::string now = proto::now_ts();

  for (VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) return undo(std::move(body).error());
    const auto& ids = body->inventory.project_ids;
    if (std::none_of(ids.begin(), ids.end(), [&](const auto& id) { return absorbed_set.contains(id); })) continue;
    body->inventory.project_ids = relinked_projects(ids, absorbed_set, survivor.id);
    auto sealed = stamp_and_seal(record.id, std::move(*body));
    if (!sealed) return undo(std::move(sealed).error());
    record = std::move(*sealed);
  }

  for (const proto::Project& project : taken) {
    const auto at = first_with_id(entities_, project.id);
    if (!at) return undo(VaultError::not_found(project.id));
    proto::Project merged = project;
    merged.merged_into = survivor.id;
    merged.deleted_at = now;
    merged.updated_at = now;
    merged.device_id = device_id_;
    auto sealed = seal_value(kek_, merged.id, VaultEntityBody::of(merged));
    if (!sealed) return undo(std::move(sealed).error());
    entities_[*at] = std::move(*sealed);
  }

  for (VaultRecord& record : entities_) {
    auto body = decrypt_entity(record);
    if (!body) return undo(std::move(body).error());
    if (!body->project || !body->project->merged_into || !absorbed_set.contains(*body->project->merged_into)) continue;
    proto::Project earlier = std::move(*body->project);
    earlier.merged_into = survivor.id;
    earlier.updated_at = now;
    earlier.device_id = device_id_;
    auto sealed = seal_value(kek_, earlier.id, VaultEntityBody::of(earlier));
    if (!sealed) return undo(std::move(sealed).error());
    record = std::move(*sealed);
  }

  const auto again = first_with_id(entities_, survivor.id);
  if (!again) return undo(VaultError::not_found(std::string(survivor_id)));
  proto::Project updated = survivor;
  updated.aliases.insert(updated.aliases.end(), plan.kept_aliases.begin(), plan.kept_aliases.end());
  for (const proto::Project& project : taken) {
    updated.merged_ids.push_back(project.id);
    updated.merged_ids.insert(updated.merged_ids.end(), project.merged_ids.begin(), project.merged_ids.end());
  }
  sort_unique(updated.merged_ids);
  updated.updated_at = now;
  updated.device_id = device_id_;
  auto sealed = seal_value(kek_, updated.id, VaultEntityBody::of(updated));
  if (!sealed) return undo(std::move(sealed).error());
  entities_[*again] = std::move(*sealed);

  if (auto saved = persist_or_restore(std::move(before)); !saved) return std::unexpected(std::move(saved).error());
  return plan;
}

}  // namespace tresk::vault
