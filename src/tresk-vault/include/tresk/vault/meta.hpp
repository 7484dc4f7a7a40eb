#pragma once
// The vault's metadata view of one secret: what the listing and every change
// operation return. It never holds a value, a field value or the history.

#include <optional>
#include <string>
#include <vector>

#include "tresk/proto/inventory.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/records.hpp"

namespace tresk::vault {

struct SecretMeta {
  std::string id;  // the record id
  std::string name;
  SecretKind kind = SecretKind::ApiKey;
  std::optional<std::string> scope;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> purpose;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;
  // Present only when the body has both an interval and a last rotation.
  std::optional<proto::RotationSchedule> rotation;
  std::optional<std::string> deleted_at;
  std::optional<std::string> purge_after;
  bool never_reveal = false;
  ApprovalMode approval = ApprovalMode::Always;
  std::vector<std::string> allowed_paths;
  proto::SecretInventory inventory;
  // Sorted by stored order (stable); `order` is the position, 0, 1, 2, ...
  std::vector<proto::SecretFieldMeta> fields;
  std::optional<std::string> expires_at;
  bool pinned = false;

  // The wire record (everything but `id`).
  proto::SecretMeta to_wire() const&;
  proto::SecretMeta to_wire() &&;

  friend bool operator==(const SecretMeta&, const SecretMeta&) = default;
};

// The view of `record` whose opened body is `body`.
SecretMeta meta_from_record(const VaultRecord& record, const VaultSecretBody& body);

}  // namespace tresk::vault
