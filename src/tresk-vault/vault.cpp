#include "tresk/vault/vault.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <tuple>
#include <utility>

#include "tresk/crypto/vault.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::vault {

namespace cv = crypto::vault;
namespace kdf = crypto::kdf;
namespace stdfs = std::filesystem;

namespace {

VaultError io_error(const base::fs::FsError& e) { return VaultError::io(e.code); }

}  // namespace

std::string new_device_id() { return base::new_uuid_v4(); }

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
  auto text = base::fs::read_file(path);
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

namespace {

namespace json = base::json;

// The file's outer document over the vault's own storage, so a save streams
// every envelope straight into the output without copying the records. Its
// fields and emit rules are VaultFile's, for the fields as a vault writes
// them (magic, device_id and kek_check always present).
struct VaultFileView {
  std::string_view magic;
  std::uint32_t version = kVaultVersion;
  std::string_view device_id;
  KdfParams kdf_params;
  std::span<const std::uint8_t> kdf_salt;
  std::span<const std::uint8_t> kek_check;
  std::span<const VaultRecord> records;
  std::optional<std::reference_wrapper<const SyncConfig>> sync_config;
  std::span<const VaultRecord> parties;
  std::span<const VaultRecord> entities;

  // Writing only: the view is never read back.
  struct Text {
    template <class W>
    static void write(W& w, std::string_view v) {
      w.string(v);
    }
  };
  struct Base64 {
    template <class W>
    static void write(W& w, std::span<const std::uint8_t> v) {
      w.raw(b64::Codec::quoted_base64(v));
    }
  };
  struct Records {
    template <class W>
    static void write(W& w, std::span<const VaultRecord> v) {
      w.begin_array();
      for (const VaultRecord& r : v) json::Codec<VaultRecord>::write(w, r);
      w.end_array();
    }
  };
  struct Sync {
    template <class W>
    static void write(W& w, const std::optional<std::reference_wrapper<const SyncConfig>>& v) {
      if (v) {
        json::Codec<SyncConfig>::write(w, v->get());
      } else {
        w.null();
      }
    }
  };

  static constexpr std::string_view json_name = "VaultFile";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field<Text>("magic", &VaultFileView::magic),
        field("version", &VaultFileView::version),
        field<Text>("device_id", &VaultFileView::device_id),
        field("kdf_params", &VaultFileView::kdf_params),
        field<Base64>("kdf_salt", &VaultFileView::kdf_salt),
        field<Base64>("kek_check", &VaultFileView::kek_check),
        field<Records>("records", &VaultFileView::records),
        field<Sync>("sync_config", &VaultFileView::sync_config, SkipIfAbsent),
        field<Records>("parties", &VaultFileView::parties, SkipIfEmpty),
        field<Records>("entities", &VaultFileView::entities, SkipIfEmpty),
    };
  }
};

// The view must name VaultFile's fields in VaultFile's order; the test that
// reads a saved file back and writes it again checks the bytes.
constexpr bool same_field_names() {
  constexpr auto file = VaultFile::json_fields();
  constexpr auto view = VaultFileView::json_fields();
  if constexpr (std::tuple_size_v<decltype(file)> != std::tuple_size_v<decltype(view)>) {
    return false;
  } else {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((std::get<I>(file).name == std::get<I>(view).name) && ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(file)>>{});
  }
}
static_assert(same_field_names());

// Room for the pretty text of `records`: base64 grows bytes by 4/3, and each
// envelope carries its indented keys, quotes and an id.
std::size_t text_estimate(std::span<const VaultRecord> records) {
  std::size_t n = 0;
  for (const VaultRecord& r : records)
    n += (r.wrapped_dek.size() + r.sealed_body.size()) / 3 * 4 + r.id.size() + 128;
  return n;
}

}  // namespace

std::string Vault::file_text() const {
  VaultFileView view;
  view.magic = kVaultMagic;
  view.device_id = device_id_;
  view.kdf_params = kdf_params_;
  view.kdf_salt = kdf_salt_;
  view.kek_check = kek_check_;
  view.records = records_;
  if (sync_config_) view.sync_config = std::cref(*sync_config_);
  view.parties = parties_;
  view.entities = entities_;

  std::string text;
  text.reserve(text_estimate(records_) + text_estimate(parties_) + text_estimate(entities_) + 1024);
  json::write_json(text, view, true);
  return text;
}

std::expected<void, VaultError> Vault::persist() const {
  const std::string text = file_text();

  const stdfs::path dir = path_.has_parent_path() ? path_.parent_path() : stdfs::path(".");
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) {
    // The vault's directory also holds the audit log and the daemon's state.
    if (auto made = base::fs::ensure_private_dir(dir, 0700); !made) return std::unexpected(io_error(made.error()));
  }

  auto written = base::fs::write_file_atomic(path_, text, base::fs::WriteOptions{.mode = 0600, .durable = true});
  if (!written) {
    // A failed fsync of the directory comes after the rename: the new file is
    // in place and whole. Reporting it as a failed save would make callers
    // (rotate_passphrase) roll memory back to a state the file no longer has.
    if (written.error().replaced) return {};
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
  forget_names();

  if (auto saved = persist(); !saved) {
    restore(std::move(before));
    kdf_salt_ = old_salt;
    kek_check_ = std::move(old_kek_check);
    kek_ = std::move(old_kek);  // the new key is released (wiped) here
    forget_names();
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
