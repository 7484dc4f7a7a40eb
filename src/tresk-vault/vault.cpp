#include "tresk/vault/vault.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "tresk/crypto/vault.hpp"
#include "tresk/proto/codec.hpp"
#include "tresk/proto/fs.hpp"

namespace tresk::vault {

namespace cv = crypto::vault;
namespace kdf = crypto::kdf;
namespace stdfs = std::filesystem;

namespace {

VaultError io_error(const proto::fs::FsError& e) { return VaultError::io(e.code); }

}  // namespace

std::string new_device_id() { return proto::new_uuid_v4(); }

std::expected<Vault, VaultError> Vault::init(const stdfs::path& path, std::span<const std::uint8_t> passphrase) {
  // Whatever is there, even an empty file or a directory, is somebody's.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return std::unexpected(VaultError::io(std::make_error_code(std::errc::file_exists),
                                          "vault already exists at " + path.string()));
  }

  const kdf::Salt salt = kdf::generate_salt();
  const KdfParams params = kdf::vault_params();
  auto kek = kdf::derive_kek(passphrase, salt, params);
  if (!kek) return std::unexpected(VaultError(kek.error()));

  Vault v(std::move(*kek));
  v.path_ = path;
  v.device_id_ = new_device_id();
  v.kdf_params_ = params;
  v.kdf_salt_ = salt;
  v.kek_check_ = cv::generate_wrapped_dek(v.kek_).wrapped;
  if (auto saved = v.persist(); !saved) return std::unexpected(std::move(saved.error()));
  return v;
}

std::expected<Vault, VaultError> Vault::open(const stdfs::path& path, std::span<const std::uint8_t> passphrase) {
  auto text = proto::fs::read_file(path);
  if (!text) return std::unexpected(io_error(text.error()));
  auto file = read_vault_file(*text);
  if (!file) return std::unexpected(std::move(file.error()));

  // Every check on the plain fields comes before the expensive derivation.
  if (file->magic && !file->magic->empty() && *file->magic != kVaultMagic)
    return std::unexpected(VaultError::invalid_magic(*file->magic));
  if (file->version < kOldestVaultVersion || file->version > kVaultVersion)
    return std::unexpected(VaultError::unsupported_version(file->version));
  if (file->kdf_salt.size() != kdf::kSaltSize) return std::unexpected(VaultError::serialization("bad salt length"));
  if (auto ok = check_kdf_params(file->kdf_params); !ok) return std::unexpected(std::move(ok.error()));

  kdf::Salt salt{};
  std::copy(file->kdf_salt.begin(), file->kdf_salt.end(), salt.begin());
  auto kek = kdf::derive_kek(passphrase, salt, file->kdf_params);
  if (!kek) return std::unexpected(VaultError(kek.error()));

  // The passphrase is right when it unwraps something sealed under it: the
  // kek_check, or in files older than it the first envelope there is.
  const Bytes* probe = nullptr;
  if (file->kek_check) {
    probe = &*file->kek_check;
  } else if (!file->records.empty()) {
    probe = &file->records.front().wrapped_dek;
  } else if (!file->parties.empty()) {
    probe = &file->parties.front().wrapped_dek;
  } else if (!file->entities.empty()) {
    probe = &file->entities.front().wrapped_dek;
  }
  if (probe != nullptr && !dek_unwraps(*kek, *probe)) return std::unexpected(VaultError::invalid_passphrase());

  Vault v(std::move(*kek));
  v.path_ = path;
  v.kdf_params_ = file->kdf_params;
  v.kdf_salt_ = salt;
  v.kek_check_ = file->kek_check ? std::move(*file->kek_check) : cv::generate_wrapped_dek(v.kek_).wrapped;
  v.device_id_ = file->device_id ? std::move(*file->device_id) : new_device_id();
  v.records_ = std::move(file->records);
  v.parties_ = std::move(file->parties);
  v.entities_ = std::move(file->entities);
  v.sync_config_ = std::move(file->sync_config);
  return v;
}

VaultFile Vault::to_file() const {
  VaultFile f;
  f.magic = std::string(kVaultMagic);
  f.version = kVaultVersion;
  f.device_id = device_id_;
  f.kdf_params = kdf_params_;
  f.kdf_salt.assign(kdf_salt_.begin(), kdf_salt_.end());
  f.kek_check = kek_check_;
  f.records = records_;
  f.sync_config = sync_config_;
  f.parties = parties_;
  f.entities = entities_;
  return f;
}

std::expected<void, VaultError> Vault::persist() const {
  const std::string text = write_vault_file(to_file());

  const stdfs::path dir = path_.has_parent_path() ? path_.parent_path() : stdfs::path(".");
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) {
    // The vault's directory also holds the audit log and the daemon's state.
    if (auto made = proto::fs::ensure_private_dir(dir, 0700); !made) return std::unexpected(io_error(made.error()));
  }

  auto written = proto::fs::write_file_atomic(path_, text, proto::fs::WriteOptions{.mode = 0600, .durable = true});
  if (!written) {
    // A failed fsync of the directory comes after the rename: the new file is
    // in place and whole. Reporting it as a failed save would make callers
    // (rotate_passphrase) roll memory back to a state the file no longer has.
    if (written.error().path == dir && written.error().path != path_) return {};
    return std::unexpected(io_error(written.error()));
  }
  return {};
}

std::expected<void, VaultError> Vault::rotate_passphrase(std::span<const std::uint8_t> new_passphrase) {
  const kdf::Salt new_salt = kdf::generate_salt();
  auto derived = kdf::derive_kek(new_passphrase, new_salt, kdf_params_);
  if (!derived) return std::unexpected(VaultError(derived.error()));
  crypto::AeadKey new_kek = std::move(*derived);

  // Everything is re-wrapped aside first; nothing changes until the save.
  const auto rewrap = [&](const Bytes& wrapped) -> std::expected<Bytes, VaultError> {
    auto dek = cv::unwrap_dek(kek_, wrapped);
    if (!dek) return std::unexpected(VaultError(dek.error()));
    return cv::wrap_dek(new_kek, *dek);
  };
  const auto rewrap_all = [&](const std::vector<VaultRecord>& in) -> std::expected<std::vector<VaultRecord>, VaultError> {
    std::vector<VaultRecord> out;
    out.reserve(in.size());
    for (const VaultRecord& r : in) {
      auto w = rewrap(r.wrapped_dek);
      if (!w) return std::unexpected(std::move(w.error()));
      out.push_back(VaultRecord{r.id, std::move(*w), r.sealed_body});
    }
    return out;
  };

  auto records = rewrap_all(records_);
  if (!records) return std::unexpected(std::move(records.error()));
  auto parties = rewrap_all(parties_);
  if (!parties) return std::unexpected(std::move(parties.error()));
  auto entities = rewrap_all(entities_);
  if (!entities) return std::unexpected(std::move(entities.error()));
  auto kek_check = rewrap(kek_check_);
  if (!kek_check) return std::unexpected(std::move(kek_check.error()));

  std::optional<SyncConfig> sync_config = sync_config_;
  if (sync_config) {
    auto sync_key = cv::open_sync_kek(kek_, sync_config->sync_kek_wrapped);
    if (!sync_key) return std::unexpected(VaultError::invalid_passphrase());
    sync_config->sync_kek_wrapped = cv::seal_sync_kek(new_kek, *sync_key);
  }

  Snapshot before = snapshot();
  const kdf::Salt old_salt = kdf_salt_;
  Bytes old_kek_check = std::move(kek_check_);
  crypto::AeadKey old_kek = std::move(kek_);

  records_ = std::move(*records);
  parties_ = std::move(*parties);
  entities_ = std::move(*entities);
  sync_config_ = std::move(sync_config);
  kek_check_ = std::move(*kek_check);
  kdf_salt_ = new_salt;
  kek_ = std::move(new_kek);

  if (auto saved = persist(); !saved) {
    restore(std::move(before));
    kdf_salt_ = old_salt;
    kek_check_ = std::move(old_kek_check);
    kek_ = std::move(old_kek);  // the new key is released (wiped) here
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

std::expected<std::optional<crypto::AeadKey>, VaultError> Vault::sync_kek() const {
  if (!sync_config_) return std::optional<crypto::AeadKey>();
  auto plaintext = cv::open_sync_kek(kek_, sync_config_->sync_kek_wrapped);
  if (!plaintext) return std::unexpected(VaultError::invalid_passphrase());
  auto key = crypto::AeadKey::try_from_bytes(*plaintext);
  if (!key) return std::unexpected(VaultError::serialization("wrapped sync KEK has wrong length"));
  return std::optional<crypto::AeadKey>(std::move(*key));
}

Vault::Snapshot Vault::snapshot() const { return Snapshot{records_, parties_, entities_, sync_config_}; }

void Vault::restore(Snapshot s) {
  records_ = std::move(s.records);
  parties_ = std::move(s.parties);
  entities_ = std::move(s.entities);
  sync_config_ = std::move(s.sync_config);
}

std::expected<void, VaultError> Vault::persist_or_restore(Snapshot before) {
  auto saved = persist();
  if (!saved) restore(std::move(before));
  return saved;
}

}  // namespace tresk::vault
