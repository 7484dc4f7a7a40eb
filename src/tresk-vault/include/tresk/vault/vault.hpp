#pragma once
// The unlocked vault in memory: the file's envelopes, still sealed, and the
// vault key derived from the passphrase.
//
// A Vault exists only while unlocked (init or open) and has no lock of its
// own: its holder gives each call exclusive use (the daemon under its state
// lock, the command-line tool by running one command at a time).
//
// One writer per file across processes: a Vault open for writing holds an
// advisory lock on "<vault>.lock" beside the file, and an open from another
// process while it is held fails with Io "vault {path} is open for writing by
// another process (pid N)". The Vaults of one process share the lock (the
// daemon re-opens the file while its old Vault is still alive). A save
// refuses to replace a file that changed on disk since this Vault read or
// last wrote it, so no writer silently undoes another's change.
//
// Every mutating operation changes the envelopes and then calls persist()
// before it reports success, so after every successful call the file equals
// the memory. Bodies are opened one at a time on demand and wiped when
// dropped (name searches remember only each envelope's name and trashed
// flag); dropping the Vault wipes the vault key.
//
// The class is split over several files: this one (vault.cpp) holds storage,
// creation, unlock, save and passphrase rotation; record_layer.cpp the record
// helpers every secret operation goes through. Operations are added as
// members in files of their own (vault_secrets.cpp, vault_fields.cpp,
// vault_parties.cpp, ...), declared in the marked section below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/base/fs.hpp"
#include "tresk/crypto/kdf.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/error.hpp"
#include "tresk/vault/meta.hpp"
#include "tresk/vault/merge.hpp"
#include "tresk/vault/records.hpp"
#include "tresk/vault/sealed.hpp"
#include "tresk/vault/secrets.hpp"

namespace tresk::vault {

// A fresh device id: a random version-4 UUID, hyphenated lower case.
std::string new_device_id();

namespace detail {
class WriterLock;
struct FileStamp;

// What the vault remembers about its secret envelopes between calls: each
// one's name and liveness and its finished file text (record_index.cpp).
struct RecordIndex;
struct RecordIndexDeleter {
  void operator()(RecordIndex* index) const noexcept;
};

// The secret envelopes in file order. Every change goes through these
// members, which tell the index beside them which positions changed, so a
// name search or a save looks only at those instead of comparing every
// envelope.
class RecordList {
 public:
  RecordList();
  RecordList(RecordList&&) noexcept;
  RecordList& operator=(RecordList&&) noexcept;
  ~RecordList();

  const std::vector<VaultRecord>& items() const noexcept { return items_; }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const VaultRecord& operator[](std::size_t i) const noexcept { return items_[i]; }
  std::vector<VaultRecord>::const_iterator begin() const noexcept { return items_.begin(); }
  std::vector<VaultRecord>::const_iterator end() const noexcept { return items_.end(); }

  void push_back(VaultRecord record);
  void pop_back();
  void set(std::size_t i, VaultRecord record);
  void erase(std::size_t i);
  void assign(std::vector<VaultRecord> records);

  // The index, made on first use (a moved-from list has none).
  RecordIndex& index() const;

 private:
  std::vector<VaultRecord> items_;
  mutable std::unique_ptr<RecordIndex, RecordIndexDeleter> index_;
};
}  // namespace detail

// How a Vault is opened. A read-only Vault takes no writer lock (it opens
// while another process writes the file) and every save of it fails.
enum class VaultAccess : std::uint8_t { ReadWrite, ReadOnly };

class Vault {
 public:
  // ---- creation, unlock, save, passphrase --------------------------------

  // Creates a new vault file at `path` (its directory is made when missing)
  // with a new salt and the vault parameters (262144 KiB, 3 passes, 4 lanes).
  // Anything already at `path` is Io "vault already exists at {path}" and
  // nothing is written; the file is created without replacing, so of two
  // concurrent inits only one succeeds. The new Vault holds the writer lock.
  static std::expected<Vault, VaultError> init(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> passphrase);

  // Reads, validates (magic, version 1-4, 16-byte salt, parameter range, all
  // before any derivation) and unlocks the file. A wrong passphrase is
  // InvalidPassphrase. A file without kek_check or device_id gets them here;
  // they reach the file with the next save. A file holding two records (or
  // two parties, or two entities) under one id is damaged: Serialization
  // "duplicate record id {id}; the vault file is damaged", file untouched.
  // Opened for writing, the Vault holds the writer lock from before the read.
  static std::expected<Vault, VaultError> open(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> passphrase);
  static std::expected<Vault, VaultError> open(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> passphrase, VaultAccess access);

  // Writes the whole file atomically and durably (temporary file 0600 in the
  // same directory, fsync, rename, fsync of the directory). On failure the
  // previous file is untouched. A file that changed on disk since this Vault
  // read or wrote it is not replaced: Io "vault file {path} changed on disk
  // since it was read; open it again". A read-only Vault never saves.
  std::expected<void, VaultError> persist() const;

  bool read_only() const noexcept { return access_ == VaultAccess::ReadOnly; }

  // Makes the first add, name search and save after an unlock cost what
  // later ones do: opens every secret envelope once to remember its name
  // (each body is wiped as it is dropped) and encodes every envelope's file
  // text. An envelope that does not open is left for the searches that reach
  // it to fail on. Costs about what a listing does; the daemon runs it with
  // the unlock, before the vault is shared.
  void warm() const;

  // Re-wraps every data key, the kek_check and the sync key under a key
  // derived from `new_passphrase` with a new salt (same parameters) and
  // saves. On any failure, the save's included, memory and file both stay on
  // the old passphrase.
  std::expected<void, VaultError> rotate_passphrase(std::span<const std::uint8_t> new_passphrase);

  // The slow half of a rotation, which needs no Vault: a key derived from
  // `new_passphrase` with a new salt and `params` (the vault's own, from
  // kdf_params()). A daemon derives it without holding the vault.
  struct NewKek {
    crypto::KdfParams params;
    crypto::kdf::Salt salt;
    crypto::AeadKey kek;
  };
  static std::expected<NewKek, VaultError> derive_new_kek(std::span<const std::uint8_t> new_passphrase,
                                                          const crypto::KdfParams& params);
  // rotate_passphrase with the key derived ahead. A key made for other
  // parameters than this vault's is refused (Serialization "the new key was
  // derived for other kdf parameters") and nothing changes.
  std::expected<void, VaultError> rotate_passphrase_to(NewKek derived);

  // Whether the file on disk is no longer the one this Vault read or last
  // wrote (a save would be refused). False when it cannot be checked.
  bool changed_on_disk() const;

  // The sync key, or nothing when the vault is not paired. A wrapped key that
  // does not open is InvalidPassphrase; one that is not 32 bytes is
  // Serialization "wrapped sync KEK has wrong length".
  std::expected<std::optional<crypto::AeadKey>, VaultError> sync_kek() const;

  Vault(Vault&&) noexcept;
  Vault& operator=(Vault&&) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  // ---- read access ---------------------------------------------------------

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& device_id() const noexcept { return device_id_; }
  const crypto::KdfParams& kdf_params() const noexcept { return kdf_params_; }
  const crypto::AeadKey& kek() const noexcept { return kek_; }
  // Secret envelopes in file order, trashed ones included.
  const std::vector<VaultRecord>& records() const noexcept { return records_.items(); }
  const std::vector<VaultRecord>& parties() const noexcept { return parties_; }
  // Space and project envelopes.
  const std::vector<VaultRecord>& entities() const noexcept { return entities_; }
  const std::optional<SyncConfig>& sync_config() const noexcept { return sync_config_; }

  // ---- record layer (record_layer.cpp) -------------------------------------

  // The index in records() and the opened body of the first live secret named
  // exactly `name`. Bodies are opened in record order; the first that fails
  // to open ends the search with its error. None: NotFound(name).
  std::expected<std::pair<std::size_t, VaultSecretBody>, VaultError> find_live_body(std::string_view name) const;

  // The same secret, found as find_live_body finds it (and with its errors),
  // but detached instead of opened: its data key unwrapped and its sealed
  // body copied, so that the caller opens it after releasing the lock it
  // holds this Vault under.
  std::expected<DetachedBody, VaultError> detach_live_body(std::string_view name) const;

  // The index of the first secret named exactly `name`, live or trashed, and
  // whether it is live; nothing when there is none. Bodies are checked in
  // record order and the first that fails to open ends the search with its
  // error. Names already seen are remembered per envelope, so a repeated
  // search opens only the envelopes that changed since.
  std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> find_named(std::string_view name) const;

  // Stamps `body` (updated_at now, device_id this vault's) and seals it under
  // a fresh data key for `record_id`. Stores nothing: the caller puts the
  // envelope into records_ (replacing or appending) and persists. The key
  // and nonces come from `draw` when given.
  std::expected<VaultRecord, VaultError> stamp_and_seal(std::string_view record_id, VaultSecretBody body,
                                                        crypto::RandomDraw* draw = nullptr) const;

  // Stamps and seals `body` in place of the secret at `index` (same id, same
  // position) and saves. When the save fails the new envelope stays in memory
  // and the error is returned. `index` outside records() aborts.
  std::expected<void, VaultError> reseal_at(std::size_t index, VaultSecretBody body);

  // Re-seals the secret at `index` with `body`, its kind replaced when `kind`
  // is given and its fields by `fields`; same id, same position; saves. When
  // the save fails the new envelope stays in memory and the error is
  // returned. `index` outside records() aborts.
  std::expected<SecretMeta, VaultError> reseal_with(std::size_t index, VaultSecretBody body,
                                                    std::optional<SecretKind> kind, std::vector<SecretField> fields);

  // Metadata of the live (deleted = false) or trashed (true) secrets, in
  // record order; unreadable records are skipped with a warning.
  std::vector<SecretMeta> list_metadata(bool deleted) const;

  // Metadata of the live secret named `name`; errors as find_live_body.
  std::expected<SecretMeta, VaultError> describe(std::string_view name) const;

  // ==========================================================================
  // Operations added in files of their own. Declare each here under a
  // comment naming its file; they reach the storage below directly and end
  // every change with persist() (or persist_or_restore() where a failed save
  // must undo the change).
  // ==========================================================================

  // ---- vault_secrets.cpp ----

  // Secrets are named by their exact bytes; every operation but add acts on
  // the first live secret of that name in record order. A record met on the
  // way that does not open ends the operation with its error. A change whose
  // save fails stays in memory (the next save writes it) unless said
  // otherwise.

  // A new live secret (approval always, nothing else set) appended and
  // saved. A live namesake is AlreadyExists(name); a trashed one
  // AlreadyExists("<name> (soft-deleted — use restore or purge first)").
  std::expected<void, VaultError> add(std::string_view name, SecretKind kind, std::optional<std::string> scope,
                                      std::optional<std::string> purpose, base::SecretBytes value);
  // Replaces the primary value (the old one goes to the history unless it is
  // empty or equal), moves last_used_at and, with a rotation interval, the
  // rotation clock.
  std::expected<void, VaultError> update(std::string_view name, base::SecretBytes value,
                                         std::optional<SecretKind> kind = std::nullopt,
                                         Change<std::string> scope = std::nullopt,
                                         Change<std::string> purpose = std::nullopt);
  // A copy of the primary value.
  std::expected<base::SecretBytes, VaultError> get_value(std::string_view name) const;
  // A copy of `source` as a new secret `new_name` (new id, no history, not
  // pinned); any namesake, trashed too, is AlreadyExists(new_name).
  std::expected<SecretMeta, VaultError> duplicate(std::string_view source, std::string_view new_name);

  // ---- vault_history.cpp ----

  // The former values, newest first, without the values.
  std::expected<std::vector<SecretHistoryEntry>, VaultError> history_list(std::string_view name) const;
  // Makes history entry `index` the value; the current one becomes entry 0.
  // InvalidInput "history index {} out of range (have {})".
  std::expected<SecretMeta, VaultError> history_restore(std::string_view name, std::size_t index);

  // ---- vault_policy.cpp ----

  // Purpose and scope trimmed, blank cleared, cut to 4096 / 1024 characters.
  std::expected<SecretMeta, VaultError> edit_basics(std::string_view name, Change<std::string> purpose,
                                                    Change<std::string> scope);
  // The same kind writes nothing.
  std::expected<SecretMeta, VaultError> retype(std::string_view name, SecretKind kind);
  // Tags removed (normalised, as a set), then added, then the whole list
  // normalised; notes as purpose; env and tier as given.
  std::expected<SecretMeta, VaultError> update_metadata(std::string_view name, std::vector<std::string> add_tags,
                                                        std::vector<std::string> remove_tags,
                                                        Change<std::string> notes, Change<SecretEnv> env,
                                                        Change<SecretTier> tier);
  std::expected<ApprovalMode, VaultError> get_approval(std::string_view name) const;
  std::expected<SecretMeta, VaultError> set_approval(std::string_view name, ApprovalMode mode);
  std::expected<bool, VaultError> get_never_reveal(std::string_view name) const;
  std::expected<SecretMeta, VaultError> set_never_reveal(std::string_view name, bool never_reveal);
  std::expected<std::vector<std::string>, VaultError> get_allowed_paths(std::string_view name) const;
  // Stored exactly as given.
  std::expected<SecretMeta, VaultError> set_allowed_paths(std::string_view name, std::vector<std::string> paths);
  // Expiry: a calendar date (10 bytes) means its midnight UTC, anything else
  // is RFC 3339 converted to UTC; InvalidInput "expires_at: not a date: ..."
  // otherwise. Both changes in one save.
  std::expected<SecretMeta, VaultError> set_expiry_pinned(std::string_view name, Change<std::string> expiry,
                                                          std::optional<bool> pinned);
  // Interval clamped to 1..3650 days; a clock not yet started starts at
  // created_at (never now). `clear` removes both.
  std::expected<SecretMeta, VaultError> set_rotation(std::string_view name, std::optional<std::uint32_t> interval_days,
                                                     bool clear);
  // InventoryPatch::merge_into; its refusal is InvalidInput with its text.
  std::expected<SecretMeta, VaultError> set_inventory(std::string_view name, proto::InventoryPatch patch);

  // ---- vault_trash.cpp ----

  // Trashes the live secret for `days` clamped to 1..365; returns its id.
  std::expected<std::string, VaultError> soft_delete(std::string_view name, std::uint32_t days);
  // Brings back the first trashed secret of that name; a live namesake is
  // AlreadyExists("<name> (a live secret with that name already exists)").
  std::expected<SecretMeta, VaultError> restore(std::string_view name);
  // Removes the first trashed secret of that name for good; returns its id
  // and deleted_at. A live namesake is never touched.
  std::expected<std::pair<std::string, std::string>, VaultError> purge(std::string_view name);
  // The same for exactly the trashed record `record_id` named `name` (what a
  // caller saw before, or what soft_delete returned): a namesake that has
  // taken its place since is never removed. NotFound(name) otherwise.
  std::expected<std::pair<std::string, std::string>, VaultError> purge(std::string_view name,
                                                                       std::string_view record_id);
  // Removes every trashed secret whose purge_after has passed, in one save;
  // (name, id) of each. One unreadable record fails it before any removal.
  std::expected<std::vector<std::pair<std::string, std::string>>, VaultError> purge_expired();
  // Trashed secrets, most recently deleted first; unreadable ones skipped.
  std::vector<SecretMeta> list_deleted() const;
  std::expected<SecretMeta, VaultError> describe_deleted(std::string_view name) const;

  // ---- vault_fields.cpp ----

  // Field names given for lookup are trimmed and lower-cased; a missing field
  // is NotFound("<secret>.<key>"). Every edit renumbers the fields 0, 1, 2, ...

  std::expected<base::SecretBytes, VaultError> get_field(std::string_view name, std::string_view field) const;
  std::expected<std::pair<base::SecretBytes, FieldKind>, VaultError> get_field_with_kind(
      std::string_view name, std::string_view field) const;
  // The same, out of `body`: the opened body of the secret `name` (from
  // find_live_body), so a caller that read its policy opens it only once.
  static std::expected<std::pair<base::SecretBytes, FieldKind>, VaultError> take_field_with_kind(
      VaultSecretBody& body, std::string_view name, std::string_view field);
  // Adds or replaces a field (at most 32); a totp value is stored as its
  // canonical otpauth URI. An absent or blank label keeps the old one.
  std::expected<SecretMeta, VaultError> set_field(std::string_view name, std::string_view field, FieldKind kind,
                                                  std::optional<std::string_view> label, base::SecretBytes value);
  std::expected<SecretMeta, VaultError> edit_field(std::string_view name, std::string_view field,
                                                   std::optional<std::string_view> new_name,
                                                   std::optional<FieldKind> new_kind,
                                                   std::optional<std::string_view> label, bool clear_label);
  // Copies the source's field (or primary value) into the target's field;
  // with `consume` the source is trashed for 30 days in the same save, and a
  // failure leaves neither change behind.
  std::expected<SecretMeta, VaultError> merge_field(std::string_view source,
                                                    std::optional<std::string_view> source_field,
                                                    std::string_view target, std::string_view target_field,
                                                    FieldKind kind, std::optional<std::string_view> label,
                                                    bool consume);
  std::expected<SecretMeta, VaultError> remove_field(std::string_view name, std::string_view field);
  // Listed fields first in the given order, the others after them as before.
  std::expected<SecretMeta, VaultError> reorder_fields(std::string_view name, std::span<const std::string> fields);

  // ---- vault_parties.cpp ----

  // Parties live in parties(), one sealed proto::Party per record. Ids are
  // compared byte for byte; the first record with an id is the one used.
  // Records are never removed: deletion and merges only mark them.

  // Opens one party record; Crypto when it does not open, Serialization
  // when its body is not a Party. Changes nothing.
  std::expected<proto::Party, VaultError> decrypt_party(const VaultRecord& record) const;
  // A new live party from `draft` (name trimmed, blank texts dropped),
  // appended and saved. InvalidInput "party name cannot be empty".
  std::expected<proto::Party, VaultError> create_party(proto::PartyDraft draft);
  // Live parties in stored order. The first unreadable record fails the
  // whole listing.
  std::expected<std::vector<proto::Party>, VaultError> list_parties() const;
  // The live party `id`, or the live survivor of a merged one (one step).
  std::expected<proto::Party, VaultError> get_party(std::string_view id) const;
  // Patches a live party (no redirect); NotFound for a deleted or merged one.
  std::expected<proto::Party, VaultError> update_party(std::string_view id, proto::PartyPatch patch);
  // Marks a live party deleted; an already deleted or merged one is a
  // successful no-op that saves nothing.
  std::expected<void, VaultError> delete_party(std::string_view id);

  // ---- vault_spaces.cpp / vault_projects.cpp ----

  // Spaces and projects share entities(), one sealed VaultEntityBody per
  // record; a record counts as a space or project by the member it holds.
  // Listings skip unreadable records with a warning; every other operation
  // stops at the first one it has to open.

  // Opens one entity record; Crypto or Serialization. Changes nothing.
  std::expected<VaultEntityBody, VaultError> decrypt_entity(const VaultRecord& record) const;

  // Live spaces by `order`, then name bytewise (stable).
  std::vector<proto::Space> list_spaces() const;
  // The first listed space whose id equals `reference` or whose slug equals
  // project_slug(reference); NotFound(reference) otherwise.
  std::expected<proto::Space, VaultError> get_space(std::string_view reference) const;
  // A new space after the last one in order (slug unique among live spaces).
  std::expected<proto::Space, VaultError> create_space(proto::SpaceDraft draft);
  std::expected<proto::Space, VaultError> update_space(std::string_view reference, proto::SpacePatch patch);
  std::expected<void, VaultError> delete_space(std::string_view reference);

  // Live projects by Unicode lower-case name bytewise (stable).
  std::vector<proto::Project> list_projects() const;
  // `slug` trimmed and lower-cased (not slugified) against live projects.
  std::optional<proto::Project> find_project_by_slug(std::string_view slug) const;
  // The live project `id`, or the live survivor of a merged one (one step).
  std::expected<proto::Project, VaultError> get_project(std::string_view id) const;
  std::expected<proto::Project, VaultError> create_project(proto::ProjectDraft draft);
  // Patches a live project (no redirect); a rename keeps the old name as an
  // alias.
  std::expected<proto::Project, VaultError> update_project(std::string_view id, proto::ProjectPatch patch);
  // Deletes get_project(id): the id of a merged project deletes its survivor.
  std::expected<void, VaultError> delete_project(std::string_view id);

  // ---- vault_merge.cpp ----

  // Merge `absorbed` parties (or projects) into `survivor_id`: the plan is
  // built without changing anything; with `apply` the absorbed records are
  // marked merged, older merges into them re-pointed, every secret linking
  // them (trashed ones too) relinked to the survivor, and the vault saved
  // once. Any failure while applying, the save's included, leaves memory
  // and file as they were.
  std::expected<MergePlan, VaultError> merge_parties(std::string_view survivor_id,
                                                     std::span<const std::string> absorbed, bool apply);
  std::expected<MergePlan, VaultError> merge_projects(std::string_view survivor_id,
                                                      std::span<const std::string> absorbed, bool apply);

  // ---- vault_sync.cpp ----

  // Only secret records take part in sync. Every change here puts the
  // previous memory back when its save fails.

  // One summary per secret record, trashed ones included, in record order.
  std::expected<std::vector<SyncRecordRef>, VaultError> sync_records() const;
  std::expected<VaultSecretBody, VaultError> read_body_for_sync(std::string_view record_id) const;
  // Installs a received body unstamped: replaces record `record_id` in place
  // or appends it.
  std::expected<void, VaultError> apply_remote_body(std::string_view record_id, VaultSecretBody body);
  // Pairing: the sync key wrapped under the vault key. Re-pairing with the
  // same repository keeps the epoch; the relay address is always kept.
  std::expected<void, VaultError> set_sync_config(std::string_view repo_id, const crypto::AeadKey& sync_key,
                                                  std::optional<std::string> paired_from_device_id);
  std::expected<void, VaultError> clear_sync_config();
  // NotPaired without a configuration.
  std::expected<void, VaultError> set_relay_url(std::optional<std::string> url);
  // Raises the watermark; anything not higher (or unpaired) writes nothing.
  std::expected<void, VaultError> set_sync_epoch(std::uint64_t epoch);

  // ---- backup.cpp ----

  // Adds a secret restored from a backup with its whole stored body (a new
  // record id, live, stamped and sealed by this vault) and saves. The name
  // rules are those of a new secret: a live or trashed namesake is
  // AlreadyExists. Used by import_backup (backup.hpp).
  std::expected<void, VaultError> add_restored_secret(VaultSecretBody body);

  // ==========================================================================

 private:
  explicit Vault(crypto::AeadKey kek);

  // persist(); `create` writes a file that must not exist yet (init).
  // `name_random`: random bytes for the temporary file's name, when the
  // caller drew them with its others.
  std::expected<void, VaultError> save(bool create, std::span<const std::uint8_t> name_random = {}) const;
  // Opens dir_ on the vault file's directory, making the directory again
  // if it was removed.
  std::expected<void, base::fs::FsError> hold_directory() const;

  // Everything persist() writes except the key material: taken before a
  // change that must be undone when its save fails.
  struct Snapshot {
    std::vector<VaultRecord> records;
    std::vector<VaultRecord> parties;
    std::vector<VaultRecord> entities;
    std::optional<SyncConfig> sync_config;
  };
  Snapshot snapshot() const;
  void restore(Snapshot snapshot);
  // persist(); on failure puts `before` back and returns the save's error.
  std::expected<void, VaultError> persist_or_restore(Snapshot before);

  // The index of the first record named `name` (only live ones when
  // `live_only`) and whether it is live, each envelope's name taken from the
  // index or by opening it; the first envelope that does not open ends the
  // search with its error (and is never remembered).
  std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> first_named(std::string_view name,
                                                                                     bool live_only) const;
  // Remembers the name of every envelope that opens (warm()).
  void warm_names() const;
  // Forgets every name seen; the vault key changed.
  void forget_names() noexcept;
  // Remembers the name of the record this vault has just sealed at `index`,
  // so that the next search need not open it again.
  void remember_name(std::size_t index, std::string name, bool live) const;

  // The finished texts of parties and entities as the last save wrote them,
  // each checked against the envelope's exact bytes, and the buffer the file
  // text is built in (vault.cpp). The secrets' texts are in the record index.
  // Ciphertext and public fields only, as in the file.
  struct TextCache;
  struct TextCacheDeleter {
    void operator()(TextCache* cache) const noexcept;
  };
  // The file text persist() writes, in three consecutive pieces held by
  // `cache`: the same bytes write_vault_file gives for the equivalent
  // VaultFile. Only envelopes not in the cache are encoded.
  std::array<std::string_view, 3> file_text(TextCache& cache) const;

  crypto::AeadKey kek_;
  std::filesystem::path path_;
  std::string device_id_;
  crypto::KdfParams kdf_params_;
  crypto::kdf::Salt kdf_salt_{};
  Bytes kek_check_;  // 72 bytes; always present once unlocked
  detail::RecordList records_;
  std::vector<VaultRecord> parties_;
  std::vector<VaultRecord> entities_;
  std::optional<SyncConfig> sync_config_;
  mutable std::unique_ptr<TextCache, TextCacheDeleter> text_cache_;
  VaultAccess access_ = VaultAccess::ReadWrite;
  std::shared_ptr<detail::WriterLock> writer_lock_;
  // The file as this Vault last read or wrote it (unique_ptr: FileStamp is
  // private to the component).
  mutable std::unique_ptr<detail::FileStamp> disk_stamp_;
  // The vault file's directory, held from the first save on: a save then
  // opens no directory to write in it and flush it.
  mutable base::fs::Directory dir_;
};

}  // namespace tresk::vault
