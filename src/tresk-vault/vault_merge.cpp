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

#include "tresk/base/normalize.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/entities.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace {

using IdSet = std::unordered_set<std::string>;

std::string_view kind_text(proto::PartyKind kind) { return base::json::enum_name(kind); }

// Ignores case for ASCII letters only; other characters must match exactly.
bool ascii_member(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const auto& s) { return base::ascii_iequals(s, text); });
}

// The party's contact fields, in the order their keys are reported.
constexpr std::array<std::pair<std::string_view, std::optional<std::string> proto::Party::*>, 5> kContactFields{{
    {"legal_name", &proto::Party::legal_name},
    {"domain", &proto::Party::domain},
    {"title", &proto::Party::title},
    {"email", &proto::Party::email},
    {"phone", &proto::Party::phone},
}};

// Sorting first matters, because std::unique removes only neighbours that are equal.
void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Returns a position, not a pointer, so the caller can replace the record there; nullopt means the
// id is not in the list.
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
    // The link is re-pointed before its key is taken, otherwise collisions caused by the merge
    // would go unnoticed. If A is absorbed into S, links A and S with the same role both become S,
    // and the second is dropped.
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
    // Same rule as for parties, but the id alone is the key: with p1 and p3 absorbed into p2, the
    // list p1, p2, p3 shrinks to p2.
    const std::string& target = absorbed.contains(id) ? survivor : id;
    if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
  }
  return out;
}

// The names, in stored order, of the live secrets whose inventory `touches`.
template <class Touches>
std::vector<std::string> touched_secrets(const std::vector<SecretMeta>& metas, Touches touches) {
  std::vector<std::string> out;
  for (const SecretMeta& meta : metas) {
    if (touches(meta.inventory)) out.push_back(meta.name);
  }
  return out;
}

// The names and aliases of `taken` that the survivor does not already know,
// case aside, in order and once each. `survivor_name`, where given, counts as
// known too.
template <class T>
std::vector<std::string> new_aliases(const T& survivor, const std::vector<T>& taken,
                                     std::optional<std::string_view> survivor_name) {
  std::vector<std::string> out;
  // Looks at the output as well as the survivor, so a name shared by two absorbed entities is
  // added once. If the survivor knows "Acme Inc" and the absorbed one is "acme inc" with alias
  // "Acme Co", only "Acme Co" is kept.
  const auto keep = [&](const std::string& text) {
    if (ascii_member(survivor.aliases, text) || ascii_member(out, text)) return;
    if (survivor_name && base::ascii_iequals(*survivor_name, text)) return;
    out.push_back(text);
  };
  for (const T& entity : taken) {
    keep(entity.name);
    for (const std::string& alias : entity.aliases) keep(alias);
  }
  return out;
}

// Reseals, in place, every secret record whose inventory `relink` changes
// (it returns whether it did). `reseal` seals a changed body.
template <class Relink, class Reseal>
std::expected<void, VaultError> relink_secrets(detail::RecordList& records, const crypto::AeadKey& kek,
                                               Relink relink, Reseal reseal) {
  // Goes through all records, not just live secrets, so a trashed one does not keep a link to an
  // absorbed id. Records before a failing one may already be replaced, which is why the caller has
  // to restore its snapshot on error.
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto body = open_body(kek, records[i]);
    if (!body) return std::unexpected(std::move(body).error());
    // An untouched record keeps its envelope and its stamp.
    if (!relink(body->inventory)) continue;
    auto sealed = reseal(records[i].id, std::move(*body));
    if (!sealed) return std::unexpected(std::move(sealed).error());
    records.set(i, std::move(*sealed));
  }
  return {};
}

// Callers pass one time for the whole merge, so the entities it changes carry the same updated_at.
void stamp(auto& entity, const std::string& now, const std::string& device_id) {
  entity.updated_at = now;
  entity.device_id = device_id;
}

// Marks each of `taken` deleted and merged into `survivor_id`, and re-points
// the entities merged earlier into one of `absorbed` at the survivor, so no
// chain of merges is left to follow. `open` reads a record as a T (nullopt:
// not one); `seal` seals a T into its record.
template <class T, class Open, class Seal>
std::expected<void, VaultError> retire_absorbed(std::vector<VaultRecord>& records, const std::vector<T>& taken,
                                                const IdSet& absorbed, const std::string& survivor_id,
                                                const std::string& now, const std::string& device_id, Open open,
                                                Seal seal) {
  for (const T& entity : taken) {
    // The position is looked up afresh by id, as the plan keeps the opened entities but not where
    // they were found.
    const auto at = first_with_id(records, entity.id);
    if (!at) return std::unexpected(VaultError::not_found(entity.id));
    T merged = entity;
    merged.merged_into = survivor_id;
    merged.deleted_at = now;
    stamp(merged, now, device_id);
    auto sealed = seal(merged);
    if (!sealed) return std::unexpected(std::move(sealed).error());
    records[*at] = std::move(*sealed);
  }

  // All are read before any is re-pointed: one that does not open fails the
  // merge before a re-pointed record stands next to an unread one.
  std::vector<std::pair<std::size_t, T>> earlier;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Naming the type here turns whatever optional-like result `open` gives into one form; records
    // that hold something other than a T come back empty and are passed over.
    std::expected<std::optional<T>, VaultError> opened = open(records[i]);
    if (!opened) return std::unexpected(std::move(opened).error());
    // Example: X was merged into A earlier and A now goes into S, so X must point at S. The
    // entities retired above do not match, since they already name the survivor, which the callers
    // keep out of `absorbed`.
    if (*opened && (*opened)->merged_into && absorbed.contains(*(*opened)->merged_into)) {
      earlier.emplace_back(i, std::move(**opened));
    }
  }
  // The positions gathered above stay valid because records are replaced in place and the vector
  // is not resized.
  for (auto& [i, entity] : earlier) {
    entity.merged_into = survivor_id;
    stamp(entity, now, device_id);
    auto sealed = seal(entity);
    if (!sealed) return std::unexpected(std::move(sealed).error());
    records[i] = std::move(*sealed);
  }
  return {};
}

// Stores `working` as the survivor: the kept aliases added, every absorbed id
// (and the ids those had absorbed) in its merged ids.
template <class T, class Seal>
std::expected<void, VaultError> store_survivor(std::vector<VaultRecord>& records, T working,
                                               const std::vector<T>& taken, const MergePlan& plan,
                                               const std::string& now, const std::string& device_id, Seal seal) {
  const auto at = first_with_id(records, working.id);
  if (!at) return std::unexpected(VaultError::not_found(working.id));
  working.aliases.insert(working.aliases.end(), plan.kept_aliases.begin(), plan.kept_aliases.end());
  for (const T& entity : taken) {
    // With x already merged into the survivor, absorbing a, which had taken in b and c, leaves a,
    // b, c, x. Keeping the older ids lets the survivor account for them without asking a.
    working.merged_ids.push_back(entity.id);
    working.merged_ids.insert(working.merged_ids.end(), entity.merged_ids.begin(), entity.merged_ids.end());
  }
  sort_unique(working.merged_ids);
  stamp(working, now, device_id);
  auto sealed = seal(working);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  records[*at] = std::move(*sealed);
  return {};
}

}  // namespace

// Plans first and returns that plan unchanged if `apply` is false or nothing is left to absorb.
// With `apply` the same plan is carried out, so a preview and the real call on the same vault
// describe the same merge.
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
    // Refuses the whole call, wherever in the list the survivor's id stands; this also keeps it
    // out of the absorbed set.
    if (id == survivor_id) return std::unexpected(VaultError::invalid_input("cannot merge a party into itself"));
    const auto at = first_with_id(parties_, id);
    // An unknown id is reported in already_merged instead of failing. Together with the deleted
    // and merged cases below, this makes repeating a finished merge harmless: nothing is taken and
    // nothing is saved.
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
    // One party of the other kind stops the merge, including for the ids that would have fitted.
    if (party->kind != survivor.kind) {
      return std::unexpected(VaultError::invalid_input(
          "'" + party->name + "' is a " + std::string(kind_text(party->kind)) + " and '" + survivor.name + "' is a " +
          std::string(kind_text(survivor.kind)) +
          " — an organization and a person are not the same entity. Merge each kind into its own."));
    }
    // Name and id are copied into the plan before the party is moved into `taken`.
    plan.absorbed_names.push_back(party->name);
    plan.absorbed_ids.push_back(party->id);
    taken.push_back(std::move(*party));
  }

  plan.kept_aliases = new_aliases(survivor, taken, survivor.name);

  // Gaps are filled on a copy, since the survivor as stored is still needed for comparing and for
  // messages, and a preview must not change anything.
  proto::Party working = survivor;
  for (const proto::Party& party : taken) {
    for (const auto& [key, member] : kContactFields) {
      const auto& theirs = party.*member;
      auto& ours = working.*member;
      if (!theirs) continue;
      // The survivor's own value wins, then that of the first absorbed party to have one. If the
      // survivor has no phone, A has 1 and B has 2, the result is 1 and "phone" is listed as
      // discarded, once however many parties differ.
      if (!ours) {
        ours = theirs;
      } else if (*ours != *theirs && std::find(plan.discarded_fields.begin(), plan.discarded_fields.end(), key) ==
                                         plan.discarded_fields.end()) {
        plan.discarded_fields.emplace_back(key);
      }
    }
  }

  const IdSet absorbed_set(plan.absorbed_ids.begin(), plan.absorbed_ids.end());
  // Shared by the preview and by the relinking below, so both pick secrets by the same test.
  const auto links_absorbed = [&](const proto::SecretInventory& inventory) {
    const auto& links = inventory.party_links;
    return std::any_of(links.begin(), links.end(), [&](const auto& l) { return absorbed_set.contains(l.party_id); });
  };
  // Names live secrets only, while relink_secrets covers all records, so more records may be
  // resealed than are listed here.
  plan.affected_secrets = touched_secrets(list_metadata(false), links_absorbed);

  if (!apply || taken.empty()) return plan;

  // ---- apply: all in memory, one save, everything undone on failure ----
  Snapshot before = snapshot();
  // Moves the snapshot out, so it can serve once; each use must return straight away.
  const auto undo = [&](VaultError error) -> std::expected<MergePlan, VaultError> {
    restore(std::move(before));
    return std::unexpected(std::move(error));
  };
  const std::string now = base::now_ts();

  const auto relink = [&](proto::SecretInventory& inventory) {
    if (!links_absorbed(inventory)) return false;
    inventory.party_links = relinked_parties(inventory.party_links, absorbed_set, survivor.id);
    return true;
  };
  // Secrets go through stamp_and_seal, whereas parties are stamped by the helpers and sealed by
  // the lambda below.
  const auto reseal = [&](std::string_view id, VaultSecretBody body) { return stamp_and_seal(id, std::move(body)); };
  if (auto relinked = relink_secrets(records_, kek_, relink, reseal); !relinked) {
    return undo(std::move(relinked).error());
  }

  const auto seal = [&](const proto::Party& party) { return seal_value(kek_, party.id, party); };
  const auto open = [&](const VaultRecord& record) { return read_party(kek_, record); };
  // Writes the absorbed parties into parties_ in memory; the survivor follows in the next step,
  // and neither reaches the file before the save.
  if (auto retired = retire_absorbed(parties_, taken, absorbed_set, survivor.id, now, device_id_, open, seal);
      !retired) {
    return undo(std::move(retired).error());
  }
  if (auto stored = store_survivor(parties_, std::move(working), taken, plan, now, device_id_, seal); !stored) {
    return undo(std::move(stored).error());
  }

  // Hands the snapshot over, so a failed save is rolled back inside this call and `undo` must not
  // be used any more.
  if (auto saved = persist_or_restore(std::move(before)); !saved) return std::unexpected(std::move(saved).error());
  return plan;
}

// Follows the same plan and apply halves as merge_parties. The differences are that projects share
// entities_ with other kinds of entity, have a confidentiality rule and carry no contact fields to
// fill in.
std::expected<MergePlan, VaultError> Vault::merge_projects(std::string_view survivor_id,
                                                           std::span<const std::string> absorbed, bool apply) {
  // ---- plan: nothing changes ----
  const auto survivor_at = first_with_id(entities_, survivor_id);
  if (!survivor_at) return std::unexpected(VaultError::not_found(std::string(survivor_id)));
  auto opened = decrypt_entity(entities_[*survivor_at]);
  if (!opened) return std::unexpected(std::move(opened).error());
  // The record exists but holds no project, which is answered just like an unknown id.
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
    // An id that belongs to another kind of entity is also put in already_merged instead of
    // failing the merge.
    if (!body->project || body->project->deleted_at || body->project->merged_into) {
      plan.already_merged.push_back(id);
      continue;
    }
    proto::Project& project = *body->project;
    // Checked in one direction only: a confidential survivor may absorb an open project, but not
    // the reverse, because the absorbed name would become an alias of an open one.
    if (project.confidential && !survivor.confidential) {
      return std::unexpected(VaultError::invalid_input(
          "'" + project.name + "' is confidential but '" + survivor.name +
          "' is not — merging would reveal its name to the model. Mark '" + survivor.name + "' confidential first."));
    }
    plan.absorbed_names.push_back(project.name);
    plan.absorbed_ids.push_back(project.id);
    taken.push_back(std::move(project));
  }

  // No survivor name is passed, so an absorbed project of the same name adds that name as an
  // alias; merge_parties leaves it out.
  plan.kept_aliases = new_aliases(survivor, taken, std::nullopt);

  const IdSet absorbed_set(plan.absorbed_ids.begin(), plan.absorbed_ids.end());
  const auto ids_absorbed = [&](const proto::SecretInventory& inventory) {
    const auto& ids = inventory.project_ids;
    return std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return absorbed_set.contains(id); });
  };
  plan.affected_secrets = touched_secrets(list_metadata(false), ids_absorbed);

  if (!apply || taken.empty()) return plan;

  // ---- apply: all in memory, one save, everything undone on failure ----
  Snapshot before = snapshot();
  const auto undo = [&](VaultError error) -> std::expected<MergePlan, VaultError> {
    restore(std::move(before));
    return std::unexpected(std::move(error));
  };
  const std::string now = base::now_ts();

  const auto relink = [&](proto::SecretInventory& inventory) {
    if (!ids_absorbed(inventory)) return false;
    // Runs only for an inventory that holds an absorbed id, so the other secrets are not resealed.
    inventory.project_ids = relinked_projects(inventory.project_ids, absorbed_set, survivor.id);
    return true;
  };
  const auto reseal = [&](std::string_view id, VaultSecretBody body) { return stamp_and_seal(id, std::move(body)); };
  if (auto relinked = relink_secrets(records_, kek_, relink, reseal); !relinked) {
    return undo(std::move(relinked).error());
  }

  // The project is wrapped in an entity body before sealing, because that is the form
  // decrypt_entity expects when the record is read again.
  const auto seal = [&](const proto::Project& project) {
    return seal_value(kek_, project.id, VaultEntityBody::of(project));
  };
  const auto open = [&](const VaultRecord& record) { return read_project(kek_, record); };
  if (auto retired = retire_absorbed(entities_, taken, absorbed_set, survivor.id, now, device_id_, open, seal);
      !retired) {
    return undo(std::move(retired).error());
  }
  // Passes a copy of the survivor, as no field needs merging beforehand; aliases and merged ids
  // are added inside.
  if (auto stored = store_survivor(entities_, survivor, taken, plan, now, device_id_, seal); !stored) {
    return undo(std::move(stored).error());
  }

  // The single save of the merge: secrets, absorbed projects and survivor reach the file together,
  // or the snapshot is put back.
  if (auto saved = persist_or_restore(std::move(before)); !saved) return std::unexpected(std::move(saved).error());
  return plan;
}

}  // namespace tresk::vault
