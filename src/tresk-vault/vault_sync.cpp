// The vault's side of sync: record summaries, bodies out and in, and the
// single sync configuration. Bodies leave and arrive decrypted; the sync code
// seals them under the sync key.

#include "tresk/crypto/vault.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace {

// The sync configuration is written into the file's outer document: text
// that is not UTF-8 would make the whole file unreadable.
std::expected<void, VaultError> check_text(std::string_view what, std::optional<std::string_view> text) {
  // An absent text passes, so optional fields can be handed in as they are. Callers check before
  // they touch sync_config_, so a refusal changes nothing.
  if (text && !base::unicode::is_valid_utf8(*text))
    return std::unexpected(VaultError::invalid_input(std::string(what) + " is not valid UTF-8"));
  return {};
}

}  // namespace

// Trashed records are listed too, with their deleted_at. A single record that cannot be opened
// fails the whole call, unlike the metadata listing, which skips it.
std::expected<std::vector<SyncRecordRef>, VaultError> Vault::sync_records() const {
  std::vector<SyncRecordRef> out;
  out.reserve(records_.size());
  for (const VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) return std::unexpected(std::move(body.error()));
    // A body without updated_at is dated by its creation, so each summary has a time.
    out.push_back(SyncRecordRef{record.id, body->updated_at ? *body->updated_at : body->created_at,
                                body->device_id, body->deleted_at});
  }
  return out;
}

// Opens only the record with this id, so a damaged one elsewhere does not matter. Trashed records
// are returned like live ones.
std::expected<VaultSecretBody, VaultError> Vault::read_body_for_sync(std::string_view record_id) const {
  for (const VaultRecord& record : records_) {
    if (record.id == record_id) return open_body(kek_, record);
  }
  return std::unexpected(VaultError::not_found(std::string(record_id)));
}

// Replaces the record with this id or appends a new one. Sealing comes first, so a failure there
// leaves records_ as it was, and a failed save is undone in both branches.
std::expected<void, VaultError> Vault::apply_remote_body(std::string_view record_id, VaultSecretBody body) {
  // Sealed as received: its updated_at and device_id are the sender's.
  auto record = seal_body(kek_, record_id, std::move(body));
  if (!record) return std::unexpected(std::move(record.error()));

  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].id != record_id) continue;
    // Copied before the overwrite, as this is the only way back if the save fails.
    VaultRecord old = records_[i];
    records_.set(i, std::move(*record));
    if (auto saved = persist(); !saved) {
      records_.set(i, std::move(old));
      return std::unexpected(std::move(saved.error()));
    }
    return {};
  }
  records_.push_back(std::move(*record));
  if (auto saved = persist(); !saved) {
    // The record just appended is still the last one, so this removes exactly that.
    records_.pop_back();
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

// Builds a complete new configuration and swaps it in only when every part is ready. An existing
// relay_url is carried over even when the repository changes.
std::expected<void, VaultError> Vault::set_sync_config(std::string_view repo_id, const crypto::AeadKey& sync_key,
                                                       std::optional<std::string> paired_from_device_id) {
  if (auto ok = check_text("repo_id", repo_id); !ok) return ok;
  if (auto ok = check_text("paired_from_device_id", paired_from_device_id); !ok) return ok;
  SyncConfig next;
  next.repo_id = std::string(repo_id);
  // The configuration gets the sync key only in wrapped form, sealed under kek_.
  next.sync_kek_wrapped = crypto::vault::seal_sync_kek(kek_, sync_key.bytes());
  if (sync_config_) {
    next.relay_url = sync_config_->relay_url;
    // The watermark belongs to the repository; a new one starts over.
    if (sync_config_->repo_id == repo_id) next.sync_epoch = sync_config_->sync_epoch;
  }
  next.paired_at = base::now_ts();
  next.paired_from_device_id = std::move(paired_from_device_id);

  // The old value may be empty, so undoing a failed first pairing makes the vault unpaired again.
  std::optional<SyncConfig> old = std::exchange(sync_config_, std::move(next));
  if (auto saved = persist(); !saved) {
    sync_config_ = std::move(old);
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

std::expected<void, VaultError> Vault::clear_sync_config() {
  // Clearing an unpaired vault succeeds without writing the file.
  if (!sync_config_) return {};
  std::optional<SyncConfig> old = std::exchange(sync_config_, std::nullopt);
  if (auto saved = persist(); !saved) {
    sync_config_ = std::move(old);
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

// A nullopt removes the address. Unlike clear_sync_config, this needs an existing pairing, since
// the address is part of the configuration.
std::expected<void, VaultError> Vault::set_relay_url(std::optional<std::string> url) {
  if (!sync_config_) return std::unexpected(VaultError::not_paired());
  if (auto ok = check_text("relay_url", url); !ok) return ok;
  std::optional<std::string> old = std::exchange(sync_config_->relay_url, std::move(url));
  if (auto saved = persist(); !saved) {
    sync_config_->relay_url = std::move(old);
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

// The epoch only moves forward: with 7 stored, 5 and 7 succeed without a save and 8 is written. An
// unpaired vault also reports success, so the result does not tell whether anything was stored.
std::expected<void, VaultError> Vault::set_sync_epoch(std::uint64_t epoch) {
  if (!sync_config_ || epoch <= sync_config_->sync_epoch) return {};
  const std::uint64_t old = std::exchange(sync_config_->sync_epoch, epoch);
  if (auto saved = persist(); !saved) {
    sync_config_->sync_epoch = old;
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

}  // namespace tresk::vault
