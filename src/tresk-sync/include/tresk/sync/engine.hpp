#pragma once
// One sync round between a paired vault and the relay.
//
// Layout. Under repos/<repo_id>/ every device writes only objects of its own,
// so no write races another device's:
//   <D>.manifest      the device's sealed manifest
//   <D>-<V>.record    one sealed version of a record that device publishes
// where <D> and <V> are the first 32 hex digits of HMAC-SHA256(name key,
// "device:" + device id) and ("record:" + record id + "\n" + updated_at),
// and the name key is HKDF-SHA256(sync key, info kNamesLabel). Names reveal
// neither a secret's name nor a record or device id. A new version is a new
// object, written before the manifest that names it and deleted only after
// a manifest that no longer does, so a reader never finds a manifest naming
// an object that has been replaced.
//
// Sealing. Objects are aead::seal under HKDF-SHA256(sync key, info
// kObjectsLabel); the associated data binds each to its place:
//   manifest: kManifestLabel \0 repo_id \0 object name
//   record:   kRecordLabel \0 repo_id \0 object name \0 record id
// A manifest is JSON {version 1, repo_id, device_id, epoch, records:[{id,
// updated_at, device_id?, deleted_at?, digest}]} where digest is the hex
// SHA-256 of that record's sealed object; a record object is the secret
// body's JSON. The relay can drop or replay objects, never forge or move
// them: a replayed old version loses the conflict rule below.
//
// What a device publishes: the records whose latest version it wrote (the
// body's device_id is its own, or absent). A record pulled from another
// device is that device's to publish, so a version lives on the relay once.
//
// Conflict rule. Versions compare by updated_at (as instants), then by
// device_id bytewise; the greater wins. A trashed secret is a newer version
// with deleted_at set, so deletes travel like edits.
//
// The round: list the manifests, open every other device's, pull each
// record whose best remote version beats the local one (pulled), keep the
// local one where a different remote version lost (kept_local), and count
// every object that fails to open or to match its manifest (rejected_remote;
// nothing of it is applied). A remote version that loses may also be one
// the device has already replaced (the other device has not synced since),
// and counts as kept_local as well. Then upload this device's records that changed
// since its own manifest (pushed), delete the objects it no longer
// publishes, and write its manifest with epoch one above the highest seen.
// A remote record whose live name is taken by another live local secret is
// not applied and counts as kept_local.
//
// Bounds: each relay request has the transport's time limit and the round
// stops with SyncError Deadline once `bound` has passed, so a hanging relay
// never keeps a round, and the vault it borrowed, for long.

#include <chrono>
#include <cstdint>
#include <expected>

#include "tresk/sync/transport.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::sync {

inline constexpr std::string_view kNamesLabel = "vantrel sync object names v1";
inline constexpr std::string_view kObjectsLabel = "vantrel sync objects v1";
inline constexpr std::string_view kManifestLabel = "vantrel sync manifest v1";
inline constexpr std::string_view kRecordLabel = "vantrel sync record v1";

struct RoundCounts {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t kept_local = 0;
  std::uint32_t rejected_remote = 0;
  friend bool operator==(const RoundCounts&, const RoundCounts&) = default;
};

struct RoundOptions {
  std::chrono::seconds bound{60};
};

// The vault must be paired; its repository id a UUID (the caller checks).
// Every change is saved as it is made; a failure part way leaves the vault
// consistent and the next round completes the work.
std::expected<RoundCounts, SyncError> run_round(vault::Vault& vault, Transport& relay, RoundOptions options = {});

}  // namespace tresk::sync
