// Creating secrets, replacing their values and copying them.

#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/time.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/crypto/vault.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace cv = crypto::vault;

namespace {

// Change is three-way: an empty change leaves the target alone, while a filled one holds an
// optional that replaces it whole, so an inner nullopt clears the field. With a target of "sc",
// keep leaves "sc", clear gives nullopt and set_to("new") gives "new".
template <class T>
void apply_change(const Change<T>& change, std::optional<T>& target) {
  if (change) target = *change;
}

}  // namespace

// Refusals come before anything is sealed, so they leave records_ as it was. The new record joins
// records_ ahead of the save, and a failed save returns its error without taking the record out
// again.
std::expected<void, VaultError> Vault::add(std::string_view name, SecretKind kind, std::optional<std::string> scope,
                                           std::optional<std::string> purpose, base::SecretBytes value) {
  auto namesake = find_named(name);
  if (!namesake) return std::unexpected(std::move(namesake.error()));
  if (*namesake) {
    // A trashed secret keeps its name reserved until it is restored or purged.
    if ((*namesake)->second) return std::unexpected(VaultError::already_exists(std::string(name)));
    return std::unexpected(
        VaultError::already_exists(std::string(name) + " (soft-deleted \u2014 use restore or purge first)"));
  }

  VaultSecretBody body;
  body.name = std::string(name);
  body.kind = kind;
  body.scope = std::move(scope);
  body.purpose = std::move(purpose);
  body.value = std::move(value);
  body.created_at = base::now_ts();
  body.approval = ApprovalMode::Always;

  // The id, the seal's values and the temporary file's name in one draw.
  crypto::RandomDraw draw(cv::kSealDrawKeys, 16 + cv::kSealDrawPublic + base::fs::kTemporaryNameRandom);
  // The draw is used up in order: 16 bytes for the id, then the seal's share through the pointer,
  // then the temporary name. Its size above is the sum of these shares, so the two must change
  // together.
  const std::string id = base::uuid_v4_from(draw.take<16>());
  auto record = stamp_and_seal(id, std::move(body), &draw);
  if (!record) return std::unexpected(std::move(record.error()));
  records_.push_back(std::move(*record));
  // Must follow the push_back, since the index given is that of the last record.
  remember_name(records_.size() - 1, std::string(name), true);
  return save(/*create=*/false, draw.take(base::fs::kTemporaryNameRandom));
}

std::expected<void, VaultError> Vault::update(std::string_view name, base::SecretBytes value,
                                              std::optional<SecretKind> kind, Change<std::string> scope,
                                              Change<std::string> purpose) {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;

  // One stamp serves both the rotation clock and last_used_at, so the two are equal after an
  // update with an interval.
  const std::string now = base::now_ts();
  if (body.rotation_interval_days) body.rotation_last_rotated_at = now;
  // Has to run before the new value is stored, because the old one is moved into the history. An
  // empty or unchanged value adds no entry: "" to "first" adds nothing, "A" to "B" adds A.
  if (!body.value.empty() && body.value != value) push_history(body.history, std::move(body.value));
  body.value = std::move(value);
  if (kind) body.kind = *kind;
  apply_change(scope, body.scope);
  apply_change(purpose, body.purpose);
  body.last_used_at = now;

  return reseal_at(index, std::move(body));
}

std::expected<base::SecretBytes, VaultError> Vault::get_value(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->second.value);
}

// The whole body is taken over and then single fields are reset, so a field added to
// VaultSecretBody is copied along unless it is reset here. Any namesake blocks the copy, trashed
// ones included.
std::expected<SecretMeta, VaultError> Vault::duplicate(std::string_view source, std::string_view new_name) {
  auto found = find_live_body(source);
  if (!found) return std::unexpected(std::move(found.error()));
  auto clash = find_named(new_name);
  if (!clash) return std::unexpected(std::move(clash.error()));
  if (*clash) return std::unexpected(VaultError::already_exists(std::string(new_name)));

  VaultSecretBody copy = std::move(found->second);
  copy.name = std::string(new_name);
  copy.created_at = base::now_ts();
  copy.last_used_at.reset();
  // The copy's rotation clock starts at its own creation; without an interval there is no clock.
  copy.rotation_last_rotated_at =
      copy.rotation_interval_days ? std::optional<std::string>(copy.created_at) : std::nullopt;
  copy.pinned = false;
  copy.history.clear();  // the zeroing allocator wipes the old values

  // Lends its id to both the metadata and the sealed record, so the two agree. The metadata must
  // be built first, because sealing moves the body away.
  VaultRecord placeholder{base::new_uuid_v4(), {}, {}};
  SecretMeta meta = meta_from_record(placeholder, copy);
  auto record = stamp_and_seal(placeholder.id, std::move(copy));
  if (!record) return std::unexpected(std::move(record.error()));
  records_.push_back(std::move(*record));
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

}  // namespace tresk::vault
