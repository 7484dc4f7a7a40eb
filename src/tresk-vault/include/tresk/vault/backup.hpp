#pragma once
// Backups: the vault's live secrets, each sealed under a key derived from a
// passphrase of the backup's own, in one pretty-printed JSON file
// (BackupFile, records.hpp). Trash, parties, spaces, projects and the sync
// configuration are not part of a backup.
//
// Both operations need exclusive use of the vault for their whole length,
// key derivation included, unless split in two as below. The passphrase is the caller's secret material;
// nothing here keeps a copy of it or of the derived key.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "tresk/vault/error.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// What an import does with a backup secret whose name a live secret already
// has: keep the vault's (skip), replace its value, kind, scope and purpose
// (overwrite), or refuse the whole import before anything changes (fail).
enum class ConflictPolicy : std::uint8_t { Skip, Overwrite, Fail };
constexpr auto json_enum_names(ConflictPolicy) {
  return std::array<std::string_view, 3>{"skip", "overwrite", "fail"};
}

struct ImportReport {
  std::uint32_t added = 0;
  std::uint32_t overwritten = 0;
  std::uint32_t skipped = 0;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

// Writes every live secret of `vault` to `path` (atomically, mode 0600,
// missing directories created), sealed under a key derived from
// `passphrase` with a fresh salt and the backup parameters. A file already at
// `path` is replaced; on failure it and the vault are unchanged.
std::expected<void, VaultError> export_backup(const Vault& vault, const std::filesystem::path& path,
                                              std::span<const std::uint8_t> passphrase);

// Reads the backup at `path` and merges its secrets into `vault` by name
// under `policy`. Everything is checked and every record opened before the
// vault changes: version 1, kind "vantrel-backup", a 16-byte salt, the stored
// KDF parameters' range (before any derivation); a record that does not open
// under `passphrase` is InvalidPassphrase. A secret new to the vault comes
// back with its whole stored body (fields, tags, notes, inventory, release
// policy, history) under a new record id; an overwritten one only takes the
// backup's value, kind, scope and purpose. Each added or overwritten secret
// is saved before the next is handled, so a failure part-way leaves the
// earlier ones in place.
std::expected<ImportReport, VaultError> import_backup(Vault& vault, const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> passphrase,
                                                      ConflictPolicy policy);

// The two halves of import_backup, so a daemon derives the backup's key
// without holding the vault: open_backup reads, checks and opens every
// record (all the errors above but the conflict), merge_backup merges the
// opened secrets into `vault` as import_backup does.
struct OpenedBackup {
  std::vector<VaultSecretBody> bodies;
};
std::expected<OpenedBackup, VaultError> open_backup(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> passphrase);
std::expected<ImportReport, VaultError> merge_backup(Vault& vault, OpenedBackup backup, ConflictPolicy policy);

// The same for export_backup: the backup key with a fresh salt and the
// backup parameters, then the export under that key.
struct BackupKey {
  crypto::KdfParams params;
  crypto::kdf::Salt salt;
  crypto::AeadKey key;
};
std::expected<BackupKey, VaultError> derive_backup_key(std::span<const std::uint8_t> passphrase);
std::expected<void, VaultError> export_backup_with(const Vault& vault, const std::filesystem::path& path,
                                                   const BackupKey& key);

}  // namespace tresk::vault
