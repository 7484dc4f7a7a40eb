#include "tresk/vault/vault.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "tresk/crypto/vault.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "record_index.hpp"
#include "writer_lock.hpp"

namespace tresk::vault {

namespace cv = crypto::vault;
namespace kdf = crypto::kdf;
namespace stdfs = std::filesystem;

namespace {

VaultError io_error(const base::fs::FsError& e) { return VaultError::io(e.code); }

VaultError already_exists_at(const stdfs::path& path) {
  return VaultError::io(std::make_error_code(std::errc::file_exists), "vault already exists at " + path.string());
}

bool exists_at(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Moves `from` to `to` in the directory `dirfd` only when nothing is at
// `to`; EEXIST otherwise.
int rename_noreplace(int dirfd, const std::string& from, const std::string& to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link() never replaces either.
  if (::linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0) != 0) return -1;
  ::unlinkat(dirfd, from.c_str(), 0);
  return 0;
}

// The first id that two envelopes of `records` share.
const std::string* duplicate_id(const std::vector<VaultRecord>& records) {
  std::vector<const std::string*> ids;
  ids.reserve(records.size());
  for (const VaultRecord& r : records) ids.push_back(&r.id);
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (*ids[i] == *ids[i - 1]) return ids[i];
  }
  return nullptr;
}

}  // namespace

std::string new_device_id() { return base::new_uuid_v4(); }

Vault::Vault(crypto::AeadKey kek) : kek_(std::move(kek)) {}
Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;

std::expected<Vault, VaultError> Vault::init(const stdfs::path& path, std::span<const std::uint8_t> passphrase) {
  // Whatever is there, even an empty file or a directory, is somebody's.
  if (exists_at(path)) return std::unexpected(already_exists_at(path));

  // The lock file goes beside the vault, so the directory comes first.
  const stdfs::path dir = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  std::error_code dir_ec;
  if (!stdfs::is_directory(dir, dir_ec)) {
    if (auto made = base::fs::ensure_private_dir(dir, 0700); !made) return std::unexpected(io_error(made.error()));
  }
  auto lock = detail::WriterLock::acquire(path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Looked at again under the lock: another init may have finished meanwhile.
  if (exists_at(path)) return std::unexpected(already_exists_at(path));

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
  v.writer_lock_ = std::move(*lock);
  if (auto saved = v.save(/*create=*/true); !saved) return std::unexpected(std::move(saved.error()));
  return v;
}

std::expected<Vault, VaultError> Vault::open(const stdfs::path& path, std::span<const std::uint8_t> passphrase) {
  return open(path, passphrase, VaultAccess::ReadWrite);
}

std::expected<Vault, VaultError> Vault::open(const stdfs::path& path, std::span<const std::uint8_t> passphrase,
                                             VaultAccess access) {
  // The lock comes before the read: what is read then stays what this
  // writer saves over.
  std::shared_ptr<detail::WriterLock> lock;
  if (access == VaultAccess::ReadWrite) {
    if (!exists_at(path)) {
      // Nothing to lock: report the read's own error, as without a lock.
      auto missing = detail::read_with_stamp(path);
      if (!missing) return std::unexpected(VaultError::io(missing.error()));
    }
    auto taken = detail::WriterLock::acquire(path);
    if (!taken) return std::unexpected(std::move(taken.error()));
    lock = std::move(*taken);
  }
  auto read = detail::read_with_stamp(path);
  if (!read) return std::unexpected(VaultError::io(read.error()));
  auto file = read_vault_file(read->text);
  if (!file) return std::unexpected(std::move(file.error()));

  // Every check on the plain fields comes before the expensive derivation.
  if (file->magic && !file->magic->empty() && *file->magic != kVaultMagic)
    return std::unexpected(VaultError::invalid_magic(*file->magic));
  if (file->version < kOldestVaultVersion || file->version > kVaultVersion)
    return std::unexpected(VaultError::unsupported_version(file->version));
  if (file->kdf_salt.size() != kdf::kSaltSize) return std::unexpected(VaultError::serialization("bad salt length"));
  if (auto ok = check_kdf_params(file->kdf_params); !ok) return std::unexpected(std::move(ok.error()));
  // Two envelopes under one id would show as two secrets (or parties) of one
  // identity, and an edit of one would leave the other behind.
  for (const auto* list : {&file->records, &file->parties, &file->entities}) {
    if (const std::string* id = duplicate_id(*list)) {
      return std::unexpected(VaultError::serialization("duplicate record id " + *id + "; the vault file is damaged"));
    }
  }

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
  v.records_.assign(std::move(file->records));
  v.parties_ = std::move(file->parties);
  v.entities_ = std::move(file->entities);
  v.sync_config_ = std::move(file->sync_config);
  v.access_ = access;
  v.writer_lock_ = std::move(lock);
  v.disk_stamp_ = std::make_unique<detail::FileStamp>(read->stamp);
  return v;
}

namespace json = base::json;

// Written at that depth in a scratch document and cut out after the
// element's line break and indent.
std::string_view detail::encode_element(std::string& scratch, const VaultRecord& r) {
  scratch.clear();
  json::Writer<std::string> w(scratch, true);
  w.begin_object();
  w.key("records");
  w.begin_array();
  const std::size_t mark = scratch.size();
  json::Codec<VaultRecord>::write(w, r);
  return std::string_view(scratch).substr(scratch.find('{', mark));
}

namespace {

using detail::encode_element;

// An entry answers for an envelope while its id, wrapped key, body length and
// the body's nonce and tag are the ones it was encoded from. Every seal and
// wrap draws a fresh key and nonce, and an envelope read from the file came
// with its own bytes (ids are unique in a file), so an envelope re-sealed,
// re-wrapped, replaced by sync or moved differs in them and is encoded again:
// the file's bytes never depend on what the cache held. Comparing these few
// bytes instead of the whole body keeps the save from reading the vault's
// ciphertext twice.
struct TextEntry : detail::EnvelopeStamp {
  // Where the envelope's text stands in its list's array text.
  std::size_t begin = 0;
  std::size_t end = 0;

  TextEntry(const VaultRecord& r, std::size_t b, std::size_t e) : EnvelopeStamp(r), begin(b), end(e) {}
};

// A top-level array of envelopes exactly as the pretty writer puts it in the
// file ("[]", or "[" then each element on its own line at depth 2, then "]"
// on a line at depth 1), with where each element's text stands in it.
struct ListText {
  static constexpr std::string_view kBreak = detail::kElementBreak;  // before an element
  static constexpr std::string_view kClose = detail::kArrayClose;    // after the last one
  std::vector<TextEntry> entries;
  std::string array = "[]";
};

void append_element(ListText& list, const VaultRecord& r, std::string_view text) {
  std::string& a = list.array;
  if (list.entries.empty()) {
    a.assign("[");
  } else {
    a.resize(a.size() - ListText::kClose.size());
    a.push_back(',');
  }
  a.append(ListText::kBreak);
  const std::size_t begin = a.size();
  a.append(text);
  list.entries.emplace_back(r, begin, a.size());
  a.append(ListText::kClose);
}

// Brings `list` to the text of `items`. When the envelopes it holds are still
// the first ones of `items`, in order (a save after adds, or after a change
// elsewhere in the file), only the new ones are encoded and appended.
// Otherwise the array is built again, each unchanged envelope's text taken
// from the old one wherever it stood: what left the vault leaves the cache.
void update_list(std::span<const VaultRecord> items, ListText& list, std::string& scratch) {
  const std::size_t held = list.entries.size();
  bool prefix = items.size() >= held;
  for (std::size_t i = 0; prefix && i < held; ++i) prefix = list.entries[i].matches(items[i]);
  if (prefix) {
    for (std::size_t i = held; i < items.size(); ++i) append_element(list, items[i], encode_element(scratch, items[i]));
    return;
  }

  ListText old;
  std::swap(old, list);
  list.entries.reserve(items.size());
  list.array.reserve(old.array.size());
  match_old_entries(items, std::span<const TextEntry>(old.entries), [&](std::size_t i, std::size_t j) {
    if (j < old.entries.size()) {
      const TextEntry& e = old.entries[j];
      append_element(list, items[i], std::string_view(old.array).substr(e.begin, e.end - e.begin));
    } else {
      append_element(list, items[i], encode_element(scratch, items[i]));
    }
  });
}

}  // namespace

struct Vault::TextCache {
  std::mutex mu;
  ListText parties, entities;
  std::string scratch;
  // The file's document without the records' array text, which stands at
  // `mark`: the file is written from the two around the array's own text.
  std::string skeleton;
  std::size_t mark = 0;
};

void Vault::TextCacheDeleter::operator()(TextCache* cache) const noexcept { delete cache; }

namespace {

// An array field of the file: its text, brought up to date before writing.
struct CachedList {
  const std::string* array = nullptr;
  bool is_empty = true;
  // Set instead of `array`: nothing is written, and `mark` takes the place
  // in `into` (the writer's output) where the array would stand.
  const std::string* into = nullptr;
  std::size_t* mark = nullptr;
  bool empty() const { return is_empty; }
};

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
  CachedList records;
  std::optional<std::reference_wrapper<const SyncConfig>> sync_config;
  CachedList parties;
  CachedList entities;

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
    static void write(W& w, const CachedList& v) {
      if (v.mark != nullptr) {
        *v.mark = v.into->size();
        return;
      }
      w.raw(*v.array);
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

}  // namespace

std::array<std::string_view, 3> Vault::file_text(TextCache& cache) const {
  detail::RecordIndex& index = records_.index();
  std::string_view records_text;
  {
    std::lock_guard index_lock(index.mu);
    index.sync(records_.items());
    records_text = index.records_text(records_.items());
  }
  update_list(parties_, cache.parties, cache.scratch);
  update_list(entities_, cache.entities, cache.scratch);

  VaultFileView view;
  view.magic = kVaultMagic;
  view.device_id = device_id_;
  view.kdf_params = kdf_params_;
  view.kdf_salt = kdf_salt_;
  view.kek_check = kek_check_;
  std::string& skeleton = cache.skeleton;
  view.records = CachedList{nullptr, records_.empty(), &skeleton, &cache.mark};
  if (sync_config_) view.sync_config = std::cref(*sync_config_);
  view.parties = CachedList{&cache.parties.array, parties_.empty()};
  view.entities = CachedList{&cache.entities.array, entities_.empty()};
  skeleton.clear();
  json::write_json(skeleton, view, true);

  const std::string_view around(skeleton);
  return {around.substr(0, cache.mark), records_text, around.substr(cache.mark)};
}

void Vault::warm() const {
  warm_names();
  if (!text_cache_) text_cache_.reset(new TextCache);
  std::lock_guard cache_lock(text_cache_->mu);
  file_text(*text_cache_);
}

std::expected<void, VaultError> Vault::persist() const { return save(/*create=*/false); }

std::expected<void, base::fs::FsError> Vault::hold_directory() const {
  // The vault's directory also holds the audit log and the daemon's state;
  // one removed under a running vault is made again.
  const stdfs::path dir = path_.has_parent_path() ? path_.parent_path() : stdfs::path(".");
  dir_.close();
  auto held = base::fs::Directory::open(dir);
  if (!held && held.error().code == std::errc::no_such_file_or_directory) {
    if (auto made = base::fs::ensure_private_dir(dir, 0700); !made) return std::unexpected(std::move(made.error()));
    held = base::fs::Directory::open(dir);
  }
  if (!held) return std::unexpected(std::move(held.error()));
  dir_ = std::move(*held);
  return {};
}

std::expected<void, VaultError> Vault::save(bool create, std::span<const std::uint8_t> name_random) const {
  if (access_ == VaultAccess::ReadOnly) {
    return std::unexpected(VaultError::io(std::make_error_code(std::errc::read_only_file_system),
                                          "vault " + path_.string() + " was opened read-only"));
  }
  // The held directory is trusted only while the file this vault last wrote
  // is still at the path: with the file gone the directory may have been
  // moved or replaced, and the save goes to whatever the path names now.
  bool reopen = create || !dir_.is_open();
  // Another writer's change (a tool that ignores the lock, an edit by hand)
  // is never overwritten with this Vault's older copy.
  if (!create && disk_stamp_) {
    const auto now = detail::stamp_of(path_);
    if (now && *now != *disk_stamp_) {
      return std::unexpected(VaultError::io(std::make_error_code(std::errc::device_or_resource_busy),
                                            "vault file " + path_.string() +
                                                " changed on disk since it was read; open it again"));
    }
    if (!now) reopen = true;
  }

  if (!text_cache_) text_cache_.reset(new TextCache);  // a new or moved-from vault
  std::lock_guard cache_lock(text_cache_->mu);
  const std::array<std::string_view, 3> pieces = file_text(*text_cache_);

  const base::fs::WriteOptions options{.mode = 0600, .durable = true, .name_random = name_random};
  base::fs::WrittenFile written_file;
  const auto write = [&](const std::string& name) -> std::expected<void, base::fs::FsError> {
    if (reopen) {
      if (auto held = hold_directory(); !held) return held;
    }
    auto written = base::fs::write_file_atomic(dir_, name, pieces, options, &written_file);
    if (!written && !written.error().replaced && written.error().code == std::errc::no_such_file_or_directory) {
      // The held directory was removed since.
      if (auto held = hold_directory(); !held) return held;
      written = base::fs::write_file_atomic(dir_, name, pieces, options, &written_file);
    }
    return written;
  };

  const std::string file_name = path_.filename().string();
  if (create) {
    // Written whole under a name of its own, then moved to the vault's name
    // only if that is still free: a concurrent init is never replaced.
    const std::string staged = file_name + ".new-" + base::new_uuid_v4();
    auto written = write(staged);
    if (!written && !written.error().replaced) return std::unexpected(io_error(written.error()));
    if (rename_noreplace(dir_.fd(), staged, file_name) != 0) {
      const int err = errno;
      ::unlinkat(dir_.fd(), staged.c_str(), 0);
      if (err == EEXIST) return std::unexpected(already_exists_at(path_));
      return std::unexpected(VaultError::io(std::error_code(err, std::generic_category())));
    }
    (void)::fsync(dir_.fd());
  } else {
    auto written = write(file_name);
    // A failed fsync of the directory comes after the rename: the new file is
    // in place and whole. Reporting it as a failed save would make callers
    // (rotate_passphrase) roll memory back to a state the file no longer has.
    if (!written && !written.error().replaced) return std::unexpected(io_error(written.error()));
  }
  // The file just written, as a rename keeps it: no second look at the path.
  const detail::FileStamp stamp = detail::stamp_of(written_file);
  if (disk_stamp_) {
    *disk_stamp_ = stamp;
  } else {
    disk_stamp_ = std::make_unique<detail::FileStamp>(stamp);
  }
  return {};
}

std::expected<Vault::NewKek, VaultError> Vault::derive_new_kek(std::span<const std::uint8_t> new_passphrase,
                                                               const KdfParams& params) {
  const kdf::Salt salt = kdf::generate_salt();
  auto derived = kdf::derive_kek(new_passphrase, salt, params);
  if (!derived) return std::unexpected(VaultError(derived.error()));
  return NewKek{params, salt, std::move(*derived)};
}

bool Vault::changed_on_disk() const {
  if (!disk_stamp_) return false;
  const auto now = detail::stamp_of(path_);
  return now && *now != *disk_stamp_;
}

std::expected<void, VaultError> Vault::rotate_passphrase(std::span<const std::uint8_t> new_passphrase) {
  auto derived = derive_new_kek(new_passphrase, kdf_params_);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return rotate_passphrase_to(std::move(*derived));
}

std::expected<void, VaultError> Vault::rotate_passphrase_to(NewKek derived) {
  if (derived.params != kdf_params_)
    return std::unexpected(VaultError::serialization("the new key was derived for other kdf parameters"));
  const kdf::Salt new_salt = derived.salt;
  crypto::AeadKey new_kek = std::move(derived.kek);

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

  auto records = rewrap_all(records_.items());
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

  records_.assign(std::move(*records));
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

Vault::Snapshot Vault::snapshot() const { return Snapshot{records_.items(), parties_, entities_, sync_config_}; }

void Vault::restore(Snapshot s) {
  records_.assign(std::move(s.records));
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
