// Backup export and import.
//
// A restored secret that is new to the vault gets its whole stored body back:
// the sub-fields, TOTP seeds, tags, notes, inventory and release policy are
// what the user backed up, and bringing back only the value would silently
// lose them (and loosen a `never` secret to `always`).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tresk/crypto/kdf.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/backup.hpp"

namespace tresk::vault {

namespace stdfs = std::filesystem;

namespace {

// A backup is a regular file: a FIFO or a device named as one would hold
// the reader (in the daemon, its one derivation thread) as long as it liked.
std::expected<std::string, VaultError> read_backup_text(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(VaultError::io(std::error_code(errno, std::generic_category())));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(VaultError::io(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(VaultError::io(std::make_error_code(std::errc::invalid_argument),
                                          "backup " + path.string() + " is not a regular file"));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(VaultError::io(std::error_code(errno, std::generic_category())));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<void, VaultError> Vault::add_restored_secret(VaultSecretBody body) {
  auto clash = find_named(body.name);
  if (!clash) return std::unexpected(std::move(clash).error());
  if (*clash) {
    if ((*clash)->second) return std::unexpected(VaultError::already_exists(body.name));
    return std::unexpected(VaultError::already_exists(body.name + " (soft-deleted — use restore or purge first)"));
  }
  // Exports hold live secrets only; a hand-made backup does not get to put
  // something straight into the trash.
  body.deleted_at.reset();
  body.purge_after.reset();
  const std::string id = base::new_uuid_v4();
  auto sealed = stamp_and_seal(id, std::move(body));
  if (!sealed) return std::unexpected(std::move(sealed).error());
  records_.push_back(std::move(*sealed));
  return persist();
}

std::expected<BackupKey, VaultError> derive_backup_key(std::span<const std::uint8_t> passphrase) {
  const crypto::kdf::Salt salt = crypto::kdf::generate_salt();
  const crypto::KdfParams params = crypto::kdf::backup_params();
  auto key = crypto::kdf::derive_kek(passphrase, salt, params);
  if (!key) return std::unexpected(VaultError(std::move(key).error()));
  return BackupKey{params, salt, std::move(*key)};
}

std::expected<void, VaultError> export_backup(const Vault& vault, const stdfs::path& path,
                                              std::span<const std::uint8_t> passphrase) {
  auto key = derive_backup_key(passphrase);
  if (!key) return std::unexpected(std::move(key).error());
  return export_backup_with(vault, path, *key);
}

std::expected<void, VaultError> export_backup_with(const Vault& vault, const stdfs::path& path,
                                                   const BackupKey& key) {
  BackupFile file;
  file.version = kBackupVersion;
  file.kind = std::string(kBackupKind);
  file.kdf_params = key.params;
  file.kdf_salt.assign(key.salt.begin(), key.salt.end());
  for (const VaultRecord& record : vault.records()) {
    auto body = open_body(vault.kek(), record);
    if (!body) return std::unexpected(std::move(body).error());
    if (!body->is_live()) continue;
    auto sealed = seal_body(key.key, record.id, std::move(*body));
    if (!sealed) return std::unexpected(std::move(sealed).error());
    file.records.push_back(BackupRecord{std::move(sealed->id), std::move(sealed->wrapped_dek),
                                        std::move(sealed->sealed_body)});
  }
  file.created_at = base::now_ts();
  const std::string text = write_backup_file(file);

  const stdfs::path dir = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  auto written = base::fs::write_file_atomic(path, text);
  // Only the directory's flush may fail once the file is in place; the
  // backup is whole, so that is not worth failing the export over.
  if (!written && !written.error().replaced) {
    return std::unexpected(VaultError::io(written.error().code));
  }
  return {};
}

std::expected<ImportReport, VaultError> import_backup(Vault& vault, const stdfs::path& path,
                                                      std::span<const std::uint8_t> passphrase,
                                                      ConflictPolicy policy) {
  auto opened = open_backup(path, passphrase);
  if (!opened) return std::unexpected(std::move(opened).error());
  return merge_backup(vault, std::move(*opened), policy);
}

std::expected<OpenedBackup, VaultError> open_backup(const stdfs::path& path,
                                                    std::span<const std::uint8_t> passphrase) {
  auto text = read_backup_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = read_backup_file(*text);
  if (!file) return std::unexpected(std::move(file).error());
  if (file->version != kBackupVersion) return std::unexpected(VaultError::unsupported_version(file->version));
  if (file->kind != kBackupKind) {
    return std::unexpected(
        VaultError::serialization("expected kind '" + std::string(kBackupKind) + "', found '" + file->kind + "'"));
  }
  if (file->kdf_salt.size() != crypto::kdf::kSaltSize) {
    return std::unexpected(VaultError::serialization("bad salt length"));
  }
  // Parameters come from the file: a hostile one must not get to ask for
  // terabytes of memory or days of passes.
  if (auto in_range = check_kdf_params(file->kdf_params); !in_range) return std::unexpected(in_range.error());
  crypto::kdf::Salt salt{};
  std::copy(file->kdf_salt.begin(), file->kdf_salt.end(), salt.begin());
  auto key = crypto::kdf::derive_kek(passphrase, salt, file->kdf_params);
  if (!key) return std::unexpected(VaultError(std::move(key).error()));

  std::vector<VaultSecretBody> bodies;
  bodies.reserve(file->records.size());
  for (const BackupRecord& record : file->records) {
    auto body = open_body(*key, record.id, record.wrapped_dek, record.sealed_body);
    if (!body) {
      if (body.error().kind() == VaultError::Kind::Crypto) return std::unexpected(VaultError::invalid_passphrase());
      return std::unexpected(std::move(body).error());
    }
    bodies.push_back(std::move(*body));
  }
  return OpenedBackup{std::move(bodies)};
}

std::expected<ImportReport, VaultError> merge_backup(Vault& vault, OpenedBackup backup, ConflictPolicy policy) {
  std::vector<VaultSecretBody>& bodies = backup.bodies;
  std::unordered_set<std::string> live;
  for (SecretMeta& meta : vault.list_metadata(false)) live.insert(std::move(meta.name));

  if (policy == ConflictPolicy::Fail) {
    for (const VaultSecretBody& body : bodies) {
      if (live.contains(body.name)) return std::unexpected(VaultError::already_exists(body.name));
    }
  }

  ImportReport report;
  for (VaultSecretBody& body : bodies) {
    if (!live.contains(body.name)) {
      if (auto added = vault.add_restored_secret(std::move(body)); !added) return std::unexpected(added.error());
      ++report.added;
    } else if (policy == ConflictPolicy::Skip) {
      ++report.skipped;
    } else {
      // Overwriting takes the value, kind, scope and purpose only; the live
      // secret keeps everything else of its own.
      auto updated = vault.update(body.name, std::move(body.value), body.kind,
                                  Change<std::string>(std::in_place, std::move(body.scope)),
                                  Change<std::string>(std::in_place, std::move(body.purpose)));
      if (!updated) return std::unexpected(updated.error());
      ++report.overwritten;
    }
  }
  return report;
}

}  // namespace tresk::vault
