#pragma once
// Helpers shared by the party, space and project operations of the vault
// (vault_parties.cpp, vault_spaces.cpp, vault_projects.cpp, vault_merge.cpp).

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/error.hpp"
#include "tresk/vault/records.hpp"
#include "tresk/vault/sealed.hpp"

namespace tresk::vault {

// A stored optional text of a party or project: trimmed of Unicode white
// space at both ends; absent when nothing is left.
std::optional<std::string> norm_entity_opt(std::optional<std::string> value);

// One optional text of a party patch. `clear` wins and removes the field;
// otherwise a given value replaces it through norm_entity_opt (so blanks
// remove it too); otherwise the field is kept.
void apply_party_scalar(std::optional<std::string>& field, std::optional<std::string> value, bool clear);

// The trimmed name of a space or project (`what`: "space", "project") and its
// slug, or InvalidInput("<what> name cannot be empty") /
// InvalidInput("<what> name must contain at least one letter or digit").
std::expected<std::pair<std::string, std::string>, VaultError> entity_name_and_slug(std::string_view raw,
                                                                                    std::string_view what);

// Calls `each` with the body of every entity record that opens under `kek`,
// in stored order; one that does not is left out with a warning, so a single
// damaged record does not hide the others.
template <class Each>
void for_each_readable_entity(const crypto::AeadKey& kek, const std::vector<VaultRecord>& records, Each each) {
  for (const VaultRecord& record : records) {
    auto body = open_entity(kek, record);
    if (!body) {
      base::log::warn("tresk_vault", "skipping unreadable entity record",
                       {{"id", record.id}, {"error", body.error().message()}});
      continue;
    }
    each(std::move(*body));
  }
}

// A `parties` record as a party, and an `entities` record as a project
// (nullopt: it holds a space): the openers of live_or_merged_into.
inline std::expected<std::optional<proto::Party>, VaultError> read_party(const crypto::AeadKey& kek,
                                                                         const VaultRecord& record) {
  return open_party(kek, record);
}
inline std::expected<std::optional<proto::Project>, VaultError> read_project(const crypto::AeadKey& kek,
                                                                             const VaultRecord& record) {
  auto body = open_entity(kek, record);
  if (!body) return std::unexpected(std::move(body).error());
  return std::move(body->project);
}

// The live party or project whose record id is `id`, or the live one it was
// merged into when it is merged away; NotFound(id) otherwise. One step only:
// the merge keeps every merged entity one step from one that is not merged.
// `open` reads a record as a T (nullopt: a record of another kind).
template <class T, class Open>
std::expected<T, VaultError> live_or_merged_into(const std::vector<VaultRecord>& records, std::string_view id,
                                                 Open open) {
  std::optional<std::string> redirect;
  for (const VaultRecord& record : records) {
    if (record.id != id) continue;
    std::expected<std::optional<T>, VaultError> entity = open(record);
    if (!entity) return std::unexpected(std::move(entity).error());
    if (!*entity) continue;
    if (!(*entity)->deleted_at) return std::move(**entity);
    redirect = std::move((*entity)->merged_into);
  }
  if (redirect) {
    for (const VaultRecord& record : records) {
      if (record.id != *redirect) continue;
      std::expected<std::optional<T>, VaultError> entity = open(record);
      if (!entity) return std::unexpected(std::move(entity).error());
      if (*entity && !(*entity)->deleted_at) return std::move(**entity);
    }
  }
  return std::unexpected(VaultError::not_found(std::string(id)));
}

// Stamps a space or project as changed at `now` by this device and seals it
// over `slot`; `slot` is left as it was when sealing fails.
template <class T>
std::expected<void, VaultError> reseal_entity(const crypto::AeadKey& kek, T& entity, const std::string& now,
                                              const std::string& device_id, VaultRecord& slot) {
  entity.updated_at = now;
  entity.device_id = device_id;
  auto record = seal_value(kek, entity.id, VaultEntityBody::of(entity));
  if (!record) return std::unexpected(std::move(record).error());
  slot = std::move(*record);
  return {};
}

// Marks the live space or project `entity` deleted in its record among
// `records`; NotFound(reference) when the record is gone. Saves nothing.
template <class T>
std::expected<void, VaultError> mark_entity_deleted(const crypto::AeadKey& kek, std::vector<VaultRecord>& records,
                                                    T entity, std::string_view reference,
                                                    const std::string& device_id) {
  const auto at = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == entity.id; });
  if (at == records.end()) return std::unexpected(VaultError::not_found(std::string(reference)));
  const std::string now = base::now_ts();
  entity.deleted_at = now;
  return reseal_entity(kek, entity, now, device_id, *at);
}

}  // namespace tresk::vault
