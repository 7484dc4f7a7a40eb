#pragma once
// The records of the vault file and of the backup file: the sealed envelope
// (VaultRecord / BackupRecord), the sync configuration, the backup's top level
// and the vault file's outer document. Readers follow the shared rules (keys
// in any order, unknown keys skipped, duplicates and missing required keys
// refused, the array form accepted); byte fields are canonical standard
// base64 with padding.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/crypto/kdf.hpp"
#include "tresk/base/json.hpp"
#include "tresk/vault/error.hpp"

namespace tresk::vault {

using Bytes = std::vector<std::uint8_t>;
using crypto::KdfParams;

inline constexpr std::string_view kVaultMagic = "vantrel-vault";
inline constexpr std::uint32_t kVaultVersion = 4;
inline constexpr std::uint32_t kOldestVaultVersion = 1;

namespace b64 {

// A byte field: a JSON string in canonical standard base64. A string that does
// not decode fails the read with the decoder's message.
struct Codec {
  static std::string expected() { return "a base64 string"; }
  static base::json::ReadResult read(const base::json::Reader& r, const base::json::Node& n, Bytes& out);
  template <class W>
  static void write(W& w, std::span<const std::uint8_t> v) {
    // The alphabet needs no escaping, so the quoted text goes out as it is.
    w.raw(quoted_base64(v));
  }
  // `v` in base64 between double quotes, in a per-thread buffer that the
  // next call reuses. For stored bytes that are public or sealed (envelopes,
  // salts): the encoding is table-driven, not constant-time.
  static std::string_view quoted_base64(std::span<const std::uint8_t> v);
};

// The same for an optional byte field: null or a missing key is absent.
struct OptionalCodec {
  static std::string expected() { return "a base64 string"; }
  static base::json::ReadResult read(const base::json::Reader& r, const base::json::Node& n,
                                      std::optional<Bytes>& out);
  template <class W>
  static void write(W& w, const std::optional<Bytes>& v) {
    if (v) {
      Codec::write(w, *v);
    } else {
      w.null();
    }
  }
};

}  // namespace b64

// The envelope of every stored secret, party, space and project. `id` is
// bound into the sealed body's associated data, so a body opens only under
// the id it was sealed with.
struct VaultRecord {
  std::string id;
  Bytes wrapped_dek;  // the record's data key sealed under the vault key (72 bytes)
  Bytes sealed_body;  // the body JSON sealed under the data key

  static constexpr std::string_view json_name = "VaultRecord";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &VaultRecord::id),
        field<b64::Codec>("wrapped_dek", &VaultRecord::wrapped_dek),
        field<b64::Codec>("sealed_body", &VaultRecord::sealed_body),
    };
  }
  friend bool operator==(const VaultRecord&, const VaultRecord&) = default;
};

// A paired vault's sync settings. The sync key itself only travels sealed
// under the vault key.
struct SyncConfig {
  std::string repo_id;
  std::optional<std::string> paired_from_device_id;
  std::string paired_at;
  Bytes sync_kek_wrapped;  // 72 bytes, sync-key wrap label
  std::optional<std::string> relay_url;
  std::uint64_t sync_epoch = 0;

  static constexpr std::string_view json_name = "SyncConfig";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("repo_id", &SyncConfig::repo_id),
        field("paired_from_device_id", &SyncConfig::paired_from_device_id, SkipIfAbsent),
        field("paired_at", &SyncConfig::paired_at),
        field<b64::Codec>("sync_kek_wrapped", &SyncConfig::sync_kek_wrapped),
        field("relay_url", &SyncConfig::relay_url, SkipIfAbsent),
        field("sync_epoch", &SyncConfig::sync_epoch, Defaulted),
    };
  }
  friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};

// One secret of a backup; its data key is wrapped under the backup key, not
// the vault key.
struct BackupRecord {
  std::string id;
  Bytes wrapped_dek;
  Bytes sealed_body;

  static constexpr std::string_view json_name = "BackupRecord";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &BackupRecord::id),
        field<b64::Codec>("wrapped_dek", &BackupRecord::wrapped_dek),
        field<b64::Codec>("sealed_body", &BackupRecord::sealed_body),
    };
  }
  friend bool operator==(const BackupRecord&, const BackupRecord&) = default;
};

inline constexpr std::uint32_t kBackupVersion = 1;
inline constexpr std::string_view kBackupKind = "vantrel-backup";

// The top level of a backup file. Reading accepts any version, kind, salt
// length and parameters; the import checks them afterwards.
struct BackupFile {
  std::uint32_t version = kBackupVersion;
  std::string kind;
  std::string created_at;
  KdfParams kdf_params;
  Bytes kdf_salt;
  std::vector<BackupRecord> records;

  static constexpr std::string_view json_name = "BackupFile";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("version", &BackupFile::version),
        field("kind", &BackupFile::kind),
        field("created_at", &BackupFile::created_at),
        field("kdf_params", &BackupFile::kdf_params),
        field<b64::Codec>("kdf_salt", &BackupFile::kdf_salt),
        field("records", &BackupFile::records),
    };
  }
  friend bool operator==(const BackupFile&, const BackupFile&) = default;
};

// The vault file's outer document. Everything that writers of versions 1 to 3
// did not produce is optional, so older files open without conversion; the
// writer always puts magic "vantrel-vault" and version 4.
struct VaultFile {
  std::optional<std::string> magic;  // absent or empty is accepted on reading
  std::uint32_t version = kVaultVersion;
  std::optional<std::string> device_id;
  KdfParams kdf_params;
  Bytes kdf_salt;                   // 16 bytes; checked after reading
  std::optional<Bytes> kek_check;   // a wrapped data key that belongs to no record
  std::vector<VaultRecord> records;  // the secrets
  std::optional<SyncConfig> sync_config;
  std::vector<VaultRecord> parties;
  std::vector<VaultRecord> entities;  // spaces and projects

  static constexpr std::string_view json_name = "VaultFile";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("magic", &VaultFile::magic),
        field("version", &VaultFile::version),
        field("device_id", &VaultFile::device_id, SkipIfAbsent),
        field("kdf_params", &VaultFile::kdf_params),
        field<b64::Codec>("kdf_salt", &VaultFile::kdf_salt),
        field<b64::OptionalCodec>("kek_check", &VaultFile::kek_check, SkipIfAbsent),
        field("records", &VaultFile::records),
        field("sync_config", &VaultFile::sync_config, SkipIfAbsent),
        field("parties", &VaultFile::parties, Defaulted, SkipIfEmpty),
        field("entities", &VaultFile::entities, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const VaultFile&, const VaultFile&) = default;
};

// The range a stored file's parameters must lie in before any key is derived
// from them: m_cost 8..4194304, then t_cost 1..64, then p_cost 1..64. Fails
// with Crypto(InvalidKdfParams "m_cost out of range") and so on; then the
// cost ceiling (crypto::kdf::check_cost).
std::expected<void, VaultError> check_kdf_params(const KdfParams& params);

// Reads a whole vault file's text (Serialization with line and column on
// failure); validates nothing beyond the JSON shape.
std::expected<VaultFile, VaultError> read_vault_file(std::string_view text);
// The pretty-printed file text, no newline after the closing brace.
std::string write_vault_file(const VaultFile& file);

// The same pair for backup files.
std::expected<BackupFile, VaultError> read_backup_file(std::string_view text);
std::string write_backup_file(const BackupFile& file);

}  // namespace tresk::vault
