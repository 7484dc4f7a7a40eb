// The record helpers every secret operation goes through: finding the live
// secret of a name, sealing a changed body with this device's stamp, and the
// metadata views.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tresk/base/fs.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/crypto/vault.hpp"
#include "tresk/vault/vault.hpp"
#include "record_index.hpp"

namespace tresk::vault {

namespace cv = crypto::vault;

void Vault::forget_names() noexcept {
  detail::RecordIndex& index = records_.index();
  std::lock_guard lock(index.mu);
  index.forget_names();
}

// Gives an error, an empty result, or the first match and whether it is live. Each pass opens at
// most one envelope, the lowest one still unnamed, and then asks the index again. If "db" is known
// at 1 while 0 is unnamed, 0 is opened first and wins if it is also a "db" that qualifies.
std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> Vault::first_named(std::string_view name,
                                                                                          bool live_only) const {
  detail::RecordIndex& index = records_.index();
  std::lock_guard lock(index.mu);
  index.sync(records_.items());
  for (;;) {
    std::optional<std::size_t> match;
    if (const auto* at = index.positions(name)) {
      // The positions are ascending, so the first hit is the lowest one.
      const auto it = std::find_if(at->begin(), at->end(), [&](std::size_t i) { return !live_only || index.at[i].live; });
      if (it != at->end()) match = *it;
    }
    // Every envelope before the match must have been read: a damaged one
    // ends the search, since skipping it could hide the live secret of this
    // name and let a caller create a second one.
    if (!index.unnamed.empty() && (!match || *index.unnamed.begin() < *match)) {
      const std::size_t i = *index.unnamed.begin();
      auto body = open_body(kek_, records_[i]);
      if (!body) return std::unexpected(std::move(body.error()));
      // Takes the position out of unnamed, so every further pass has one less to open and the loop
      // ends.
      index.name(i, std::move(body->name), body->is_live());
      continue;
    }
    // Absence is certain only here, where no unnamed envelope is left.
    if (!match) return std::optional<std::pair<std::size_t, bool>>();
    return std::optional<std::pair<std::size_t, bool>>(std::pair{*match, index.at[*match].live});
  }
}

// Opens every envelope without a known name in one go, holding the index's lock throughout, so
// later searches of this vault find the names ready.
void Vault::warm_names() const {
  detail::RecordIndex& index = records_.index();
  std::lock_guard lock(index.mu);
  index.sync(records_.items());
  // A copy, because naming a position erases it from the set that would otherwise be walked.
  const std::vector<std::size_t> unnamed(index.unnamed.begin(), index.unnamed.end());
  for (const std::size_t i : unnamed) {
    // Not remembered: a search that reaches it still fails there.
    auto body = open_body(kek_, records_[i]);
    if (body) index.name(i, std::move(body->name), body->is_live());
  }
}

// Lets a caller that already knows the name spare the next search an opening. The sync must come
// first: it drops what was known of the replaced envelope, and would otherwise drop the new name
// later.
void Vault::remember_name(std::size_t index_at, std::string name, bool live) const {
  detail::RecordIndex& index = records_.index();
  std::lock_guard lock(index.mu);
  index.sync(records_.items());
  if (index_at < index.at.size()) index.name(index_at, std::move(name), live);
}

std::expected<std::pair<std::size_t, VaultSecretBody>, VaultError> Vault::find_live_body(std::string_view name) const {
  auto found = first_named(name, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(VaultError::not_found(std::string(name)));
  const std::size_t i = (*found)->first;
  // The index keeps names but no values, so the envelope is opened here even if the search has
  // just opened it.
  auto body = open_body(kek_, records_[i]);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::pair{i, std::move(*body)};
}

// Searches as find_live_body does, but leaves the body sealed and hands out what is needed to open
// it later without the vault.
std::expected<DetachedBody, VaultError> Vault::detach_live_body(std::string_view name) const {
  auto found = first_named(name, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(VaultError::not_found(std::string(name)));
  return detach_body(kek_, records_[(*found)->first]);
}

std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> Vault::find_named(std::string_view name) const {
  return first_named(name, false);
}

// Overwrites any time and device the body came with. A caller that needs more random bytes of its
// own passes a shared draw; with null the seal gets its own.
std::expected<VaultRecord, VaultError> Vault::stamp_and_seal(std::string_view record_id, VaultSecretBody body,
                                                             crypto::RandomDraw* draw) const {
  body.updated_at = base::now_ts();
  body.device_id = device_id_;
  if (draw != nullptr) return seal_body(kek_, record_id, std::move(body), *draw);
  return seal_body(kek_, record_id, std::move(body));
}

// An empty kind keeps the present one, while the fields are replaced as a whole, so an empty list
// removes them all.
std::expected<SecretMeta, VaultError> Vault::reseal_with(std::size_t index, VaultSecretBody body,
                                                         std::optional<SecretKind> kind,
                                                         std::vector<SecretField> fields) {
  // An index outside the list is a caller's mistake, not a vault error, so the process stops.
  if (index >= records_.size()) std::abort();
  if (kind) body.kind = *kind;
  body.fields = std::move(fields);
  // Built before the body is moved into the seal.
  SecretMeta meta = meta_from_record(records_[index], body);
  if (auto saved = reseal_at(index, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

std::expected<void, VaultError> Vault::reseal_at(std::size_t index, VaultSecretBody body) {
  if (index >= records_.size()) std::abort();
  // Name and state are taken now because the body is moved away before the index learns of them.
  std::string name = body.name;
  const bool live = body.is_live();
  // The seal's values and the temporary file's name in one draw.
  crypto::RandomDraw draw(cv::kSealDrawKeys, cv::kSealDrawPublic + base::fs::kTemporaryNameRandom);
  auto record = stamp_and_seal(records_[index].id, std::move(body), &draw);
  // A failed seal returns before the list is touched, so the old envelope stays in place.
  if (!record) return std::unexpected(std::move(record.error()));
  records_.set(index, std::move(*record));
  // Must follow the set: the other way round, the changed envelope would make the next sync forget
  // the name again.
  remember_name(index, std::move(name), live);
  return save(/*create=*/false, draw.take(base::fs::kTemporaryNameRandom));
}

std::vector<SecretMeta> Vault::list_metadata(bool deleted) const {
  std::vector<SecretMeta> out;
  for (const VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) {
      base::log::warn("tresk_vault", "skipping unreadable vault record during metadata list",
                       {{"record_id", record.id}, {"reason", body.error().code()}});
      continue;
    }
    // Skips the wrong side: a live body when the trash is asked for, a trashed one when live
    // secrets are.
    if (body->is_live() == deleted) continue;
    out.push_back(meta_from_record(record, *body));
  }
  return out;
}

std::expected<SecretMeta, VaultError> Vault::describe(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return meta_from_record(records_[found->first], found->second);
}

}  // namespace tresk::vault
