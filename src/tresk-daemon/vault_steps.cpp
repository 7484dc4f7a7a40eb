#include "tresk/daemon/vault_steps.hpp"
#include "tresk/net/https.hpp"

#include "tresk/base/unicode.hpp"

namespace tresk::daemon::steps {

std::expected<void, vault::VaultError> add_with_fields(vault::Vault& vault, std::string_view name,
                                                       vault::SecretKind kind, std::optional<std::string> scope,
                                                       std::optional<std::string> purpose, base::SecretBytes value,
                                                       std::vector<NewField> fields) {
  if (auto added = vault.add(name, kind, std::move(scope), std::move(purpose), std::move(value)); !added)
    return added;
  for (NewField& field : fields) {
    const std::optional<std::string_view> label =
        field.label ? std::optional<std::string_view>(*field.label) : std::nullopt;
    auto set = vault.set_field(name, field.slug, field.kind, label, std::move(field.value));
    if (set) continue;
    // Undo: the secret was never meant to exist without all its fields. Both
    // calls are made whatever the first gives: add refused any trashed
    // namesake, so the purge can only meet this secret.
    (void)vault.soft_delete(name, 1);
    (void)vault.purge(name);
    return std::unexpected(std::move(set.error()));
  }
  return {};
}

std::expected<vault::SecretMeta, vault::VaultError> set_inventory(vault::Vault& vault, std::string_view name,
                                                                  proto::InventoryPatch patch) {
  auto meta = vault.set_inventory(name, std::move(patch));
  if (!meta || meta->inventory.project_ids.empty()) return meta;
  auto project = vault.get_project(meta->inventory.project_ids.front());
  if (!project || meta->inventory.project == project->name) return meta;
  proto::InventoryPatch follow_up;
  follow_up.project = project->name;
  return vault.set_inventory(name, std::move(follow_up));
}

std::expected<vault::SecretMeta, vault::VaultError> update_metadata(vault::Vault& vault, std::string_view name,
                                                                    MetadataChange change) {
  auto meta = vault.update_metadata(name, std::move(change.add_tags), std::move(change.remove_tags),
                                    std::move(change.notes), change.env, change.tier);
  if (!meta || (!change.expires_at && !change.pinned)) return meta;
  return vault.set_expiry_pinned(name, std::move(change.expires_at), change.pinned);
}

std::expected<void, std::string> configure_relay(vault::Vault& vault, std::optional<std::string> relay_url,
                                                 bool clear_relay_url) {
  auto text_of = [](std::expected<void, vault::VaultError> r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error().message());
    return {};
  };
  if (!vault.sync_config()) return std::unexpected(vault::VaultError::not_paired().message());
  if (clear_relay_url) return text_of(vault.set_relay_url(std::nullopt));
  if (!relay_url) return {};
  const std::string_view trimmed = base::unicode::trim(*relay_url);
  if (trimmed.empty()) return std::unexpected(std::string("relay_url must not be empty"));
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
    return std::unexpected(std::string("relay_url must start with http:// or https://"));
  // The bearer token and the sealed objects never cross a network in the clear.
  if (trimmed.starts_with("http://") && !net::loopback_http_host(trimmed))
    return std::unexpected(std::string(kPlainRelayRefused));
  return text_of(vault.set_relay_url(std::string(trimmed)));
}

SpaceListing space_list(const vault::Vault& vault) {
  SpaceListing out;
  out.spaces = vault.list_spaces();
  for (vault::SecretMeta& meta : vault.list_metadata(false)) out.secrets.push_back(std::move(meta).to_wire());
  return out;
}

proto::ipc::result::SyncStatus sync_status(const vault::Vault& vault) {
  proto::ipc::result::SyncStatus status;
  status.device_id = vault.device_id();
  if (const auto& config = vault.sync_config()) {
    status.paired = true;
    status.repo_id = config->repo_id;
    status.paired_at = config->paired_at;
    status.relay_url = config->relay_url;
  }
  return status;
}

bool is_paired(const vault::Vault& vault) { return vault.sync_config().has_value(); }

std::optional<std::string> relay_url(const vault::Vault& vault) {
  if (const auto& config = vault.sync_config()) return config->relay_url;
  return std::nullopt;
}

std::expected<void, vault::VaultError> store_pairing(vault::Vault& vault, std::string_view repo_id,
                                                     const crypto::AeadKey& sync_key) {
  return vault.set_sync_config(repo_id, sync_key, std::nullopt);
}

}  // namespace tresk::daemon::steps
