#pragma once
// The vault steps that take more than one Vault call, or logic of their
// own, as one pass through the gate. A handler runs each inside
// State::with_vault_mut, so no other request sees the vault between their
// calls:
//
//   auto meta = co_await state->with_vault_mut(
//       [name = p.name, patch = std::move(p.patch)](vault::Vault& v) mutable {
//         return steps::set_inventory(v, name, std::move(patch));
//       });
//
// Every other method's step is a single Vault call and needs no helper
// here. None of these checks roles or audits: the dispatcher does.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon::steps {

// One sub-field of add_with_fields, its value already decoded.
struct NewField {
  std::string slug;
  vault::FieldKind kind{};
  std::optional<std::string> label;
  base::SecretBytes value;
};

// add_with_fields, all or nothing: adds the secret, then each field in
// order; at the first failing field the new secret is trashed and purged
// again (their own failures ignored) and that field's error returned. The
// fields after it are not attempted.
std::expected<void, vault::VaultError> add_with_fields(vault::Vault& vault, std::string_view name,
                                                       vault::SecretKind kind, std::optional<std::string> scope,
                                                       std::optional<std::string> purpose, base::SecretBytes value,
                                                       std::vector<NewField> fields);

// secret_set_inventory: applies `patch`; when the inventory then links a
// project whose name differs from its `project` text, sets that text to the
// project's name in a second update. A project that cannot be looked up is
// passed over; a failure of the second update is returned while the first
// stays saved.
std::expected<vault::SecretMeta, vault::VaultError> set_inventory(vault::Vault& vault, std::string_view name,
                                                                  proto::InventoryPatch patch);

struct MetadataChange {
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  vault::Change<std::string> notes;
  vault::Change<vault::SecretEnv> env;
  vault::Change<vault::SecretTier> tier;
  vault::Change<std::string> expires_at;
  std::optional<bool> pinned;
};

// update_metadata: tags, notes, env and tier; then expiry and pinned only
// when one of them changes. A failure of the second call is returned while
// the first stays saved.
std::expected<vault::SecretMeta, vault::VaultError> update_metadata(vault::Vault& vault, std::string_view name,
                                                                    MetadataChange change);

// sync_configure's relay address rules: "vault is not paired" first, then
// clearing wins over a given address, an absent address changes nothing,
// and a given one is trimmed and must be non-empty and begin with http://
// or https://; http:// only to a loopback host (kPlainRelayRefused).
inline constexpr std::string_view kPlainRelayRefused =
    "relay_url must use https:// (http:// only for a loopback address)";
std::expected<void, std::string> configure_relay(vault::Vault& vault, std::optional<std::string> relay_url,
                                                 bool clear_relay_url);

// space_list: every space, and every live secret as a wire row.
struct SpaceListing {
  std::vector<proto::Space> spaces;
  std::vector<proto::SecretMeta> secrets;
};
SpaceListing space_list(const vault::Vault& vault);

// sync_status: the device id, whether paired and the pairing's details;
// `bearer_set` is left false for the caller, who asks the state.
proto::ipc::result::SyncStatus sync_status(const vault::Vault& vault);

// pair_init_start / pair_accept_start: whether the vault is paired.
bool is_paired(const vault::Vault& vault);

// sync_now: the relay address when paired and set.
std::optional<std::string> relay_url(const vault::Vault& vault);

// pair_init_finish / pair_accept_finish: stores the pairing the exchange
// produced. The handler moves the key into the step, so it is wiped when
// the step ends, run or not.
std::expected<void, vault::VaultError> store_pairing(vault::Vault& vault, std::string_view repo_id,
                                                     const crypto::AeadKey& sync_key);

}  // namespace tresk::daemon::steps
