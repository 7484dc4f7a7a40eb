// The record helpers every secret operation goes through: finding the live
// secret of a name, sealing a changed body with this device's stamp, and the
// metadata views.

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// Only metadata is kept: the name and the trashed flag, never a value. Entry
// i answers for records_[i] only while id, wrapped key and sealed body are
// byte for byte the ones it was made from, so a record re-sealed in place,
// replaced by sync, moved by a removal or damaged is opened again.
struct Vault::NameMemo {
  struct Entry {
    bool known = false;
    bool live = false;
    std::string id;
    Bytes wrapped_dek;
    Bytes sealed_body;
    std::string name;
  };
  std::mutex mu;
  std::vector<Entry> at;  // by record position
};

void Vault::NameMemoDeleter::operator()(NameMemo* memo) const noexcept { delete memo; }

Vault::NameMemo* Vault::make_name_memo() { return new NameMemo; }

void Vault::forget_names() noexcept {
  if (!name_memo_) return;
  std::lock_guard lock(name_memo_->mu);
  name_memo_->at.clear();
}

std::expected<std::optional<bool>, VaultError> Vault::named(std::size_t index, std::string_view name) const {
  if (!name_memo_) name_memo_.reset(make_name_memo());  // a moved-from vault
  NameMemo& memo = *name_memo_;
  std::lock_guard lock(memo.mu);
  if (memo.at.size() != records_.size()) memo.at.resize(records_.size());
  const VaultRecord& record = records_[index];
  NameMemo::Entry& entry = memo.at[index];
  if (!entry.known || entry.id != record.id || entry.wrapped_dek != record.wrapped_dek ||
      entry.sealed_body != record.sealed_body) {
    entry.known = false;
    auto body = open_body(kek_, record);
    if (!body) return std::unexpected(std::move(body.error()));
    entry.id = record.id;
    entry.wrapped_dek = record.wrapped_dek;
    entry.sealed_body = record.sealed_body;
    entry.name = std::move(body->name);
    entry.live = body->is_live();
    entry.known = true;
  }
  if (entry.name != name) return std::optional<bool>();
  return std::optional<bool>(entry.live);
}

std::expected<std::pair<std::size_t, VaultSecretBody>, VaultError> Vault::find_live_body(std::string_view name) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto match = named(i, name);
    // A damaged record ends the lookup: skipping it could hide the live
    // secret of this name and let a caller create a second one.
    if (!match) return std::unexpected(std::move(match.error()));
    if (!*match || !**match) continue;
    auto body = open_body(kek_, records_[i]);
    if (!body) return std::unexpected(std::move(body.error()));
    return std::pair{i, std::move(*body)};
  }
  return std::unexpected(VaultError::not_found(std::string(name)));
}

std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> Vault::find_named(std::string_view name) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto match = named(i, name);
    if (!match) return std::unexpected(std::move(match.error()));
    if (*match) return std::optional<std::pair<std::size_t, bool>>(std::pair{i, **match});
  }
  return std::optional<std::pair<std::size_t, bool>>();
}

std::expected<VaultRecord, VaultError> Vault::stamp_and_seal(std::string_view record_id, VaultSecretBody body) const {
  body.updated_at = base::now_ts();
  body.device_id = device_id_;
  return seal_body(kek_, record_id, std::move(body));
}

std::expected<SecretMeta, VaultError> Vault::reseal_with(std::size_t index, VaultSecretBody body,
                                                         std::optional<SecretKind> kind,
                                                         std::vector<SecretField> fields) {
  if (index >= records_.size()) std::abort();
  if (kind) body.kind = *kind;
  body.fields = std::move(fields);
  SecretMeta meta = meta_from_record(records_[index], body);
  if (auto saved = reseal_at(index, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

std::expected<void, VaultError> Vault::reseal_at(std::size_t index, VaultSecretBody body) {
  if (index >= records_.size()) std::abort();
  auto record = stamp_and_seal(records_[index].id, std::move(body));
  if (!record) return std::unexpected(std::move(record.error()));
  records_[index] = std::move(*record);
  return persist();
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
