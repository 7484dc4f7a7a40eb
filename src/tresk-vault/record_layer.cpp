// The record helpers every secret operation goes through: finding the live
// secret of a name, sealing a changed body with this device's stamp, and the
// metadata views.

#include <cstdlib>

#include "tresk/proto/log.hpp"
#include "tresk/proto/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

std::expected<std::pair<std::size_t, VaultSecretBody>, VaultError> Vault::find_live_body(std::string_view name) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto body = open_body(kek_, records_[i]);
    // A damaged record ends the lookup: skipping it could hide the live
    // secret of this name and let a caller create a second one.
    if (!body) return std::unexpected(std::move(body.error()));
    if (body->is_live() && body->name == name) return std::pair{i, std::move(*body)};
  }
  return std::unexpected(VaultError::not_found(std::string(name)));
}

std::expected<VaultRecord, VaultError> Vault::stamp_and_seal(std::string_view record_id, VaultSecretBody body) const {
  body.updated_at = proto::now_ts();
  body.device_id = device_id_;
  return seal_body(kek_, record_id, std::move(body));
}

std::expected<SecretMeta, VaultError> Vault::reseal_with(std::size_t index, const VaultSecretBody& body,
                                                         std::optional<SecretKind> kind,
                                                         std::vector<SecretField> fields) {
  if (index >= records_.size()) std::abort();
  VaultSecretBody next = body;
  if (kind) next.kind = *kind;
  next.fields = std::move(fields);
  next.updated_at.reset();
  next.device_id.reset();
  const VaultSecretBody unstamped = next;

  auto record = stamp_and_seal(records_[index].id, std::move(next));
  if (!record) return std::unexpected(std::move(record.error()));
  records_[index] = std::move(*record);
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved.error()));
  return meta_from_record(records_[index], unstamped);
}

std::vector<SecretMeta> Vault::list_metadata(bool deleted) const {
  std::vector<SecretMeta> out;
  for (const VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) {
      proto::log::warn("tresk_vault", "skipping unreadable vault record during metadata list",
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
