// The sync round (the design is in engine.hpp).
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/time.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/sync/engine.hpp"
#include "tresk/vault/sealed.hpp"

namespace tresk::sync {

namespace {

// One version of one record as a device's manifest lists it. It lets a reader choose the newest
// version and check the object before opening it, without fetching every record.
struct ManifestEntry {
  std::string id;
  std::string updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;
  // SHA-256 of the sealed record object, not of its plain text, as 64 lower-case hex digits.
  std::string digest;

  static constexpr std::string_view json_name = "ManifestEntry";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &ManifestEntry::id),
        field("updated_at", &ManifestEntry::updated_at),
        field("device_id", &ManifestEntry::device_id, Optional, SkipIfAbsent),
        field("deleted_at", &ManifestEntry::deleted_at, Optional, SkipIfAbsent),
        field("digest", &ManifestEntry::digest),
    };
  }
  // Compares all fields, the digest included; push uses it to see whether the record list changed.
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// What one device offers the others: the records it holds that carry its own device id or none. It
// is sealed before it goes to the relay.
struct Manifest {
  std::uint32_t version = 1;
  std::string repo_id;
  std::string device_id;
  // One more than the highest epoch the device knew of when it wrote this.
  std::uint64_t epoch = 0;
  std::vector<ManifestEntry> records;

  static constexpr std::string_view json_name = "Manifest";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("version", &Manifest::version),
        field("repo_id", &Manifest::repo_id),
        field("device_id", &Manifest::device_id),
        field("epoch", &Manifest::epoch),
        field("records", &Manifest::records),
    };
  }
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The first 32 hex digits of the HMAC, which is 128 bits. The same key and text give the same tag,
// so each device holding the key can work out the names.
std::string hex_tag(std::span<const std::uint8_t> key, std::string_view text) {
  return base::hex_encode(crypto::hmac_sha256(key, bytes_of(text))).substr(0, 32);
}

// Names of the objects on the relay. Tags are keyed, so a name shows neither the device id nor the
// record id behind it.
struct Names {
  base::SecretBytes key;
  std::string device(std::string_view device_id) const { return hex_tag(key, fmt::format("device:{}", device_id)); }
  // 32 digits and ".manifest" make 41 characters, the length read_manifests filters on.
  std::string manifest(std::string_view device_tag) const { return fmt::format("{}.manifest", device_tag); }
  // One object per version, so a new version never overwrites what a
  // reader's manifest still names.
  std::string record(std::string_view device_tag, const ManifestEntry& e) const {
    return fmt::format("{}-{}.record", device_tag, hex_tag(key, fmt::format("record:{}\n{}", e.id, e.updated_at)));
  }
};

// The data a sealed object is bound to: opening it under another label, repository, name or record
// id fails. The NUL bytes keep the parts apart, so "ab" with "c" and "a" with "bc" do not give the
// same bytes.
std::string associated(std::string_view label, std::string_view repo, std::string_view name,
                       std::string_view record_id = {}) {
  std::string ad = fmt::format("{}{}{}{}{}", label, '\0', repo, '\0', name);
  if (!record_id.empty()) {
    ad.push_back('\0');
    ad.append(record_id);
  }
  return ad;
}

// A version's place in the conflict order: (instant, nanos, device id).
struct Version {
  std::chrono::sys_seconds seconds;
  std::uint32_t nanos = 0;
  std::string device;
  // Compares the members in the order they are declared, so moving one changes which version wins.
  auto operator<=>(const Version&) const = default;
};

// None when the time cannot be parsed. A missing device id counts as "", which sorts before any
// other at the same instant.
std::optional<Version> version_of(std::string_view updated_at, const std::optional<std::string>& device) {
  auto t = base::parse_rfc3339(updated_at);
  if (!t) return std::nullopt;
  return Version{t->seconds, t->nanos, device.value_or("")};
}

// Compares the times as text. Two spellings of one instant differ here, and pull then settles them
// by version_of.
bool same_version(const ManifestEntry& e, const vault::SyncRecordRef& r) {
  return e.updated_at == r.updated_at && e.device_id == r.device_id && e.deleted_at == r.deleted_at;
}

bool is_hex_digest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A separate key for each label, all from the one sync key. The output is asked for in exactly the
// key's size, so a refusal would be a programming error and not bad input, hence the abort.
crypto::AeadKey derive_key(const crypto::AeadKey& sync_key, std::string_view label) {
  base::SecretBytes raw = crypto::hkdf_sha256(sync_key.bytes(), {}, bytes_of(label), crypto::AeadKey::kSize);
  auto key = crypto::AeadKey::try_from_bytes(raw);
  if (!key) std::abort();
  return std::move(*key);
}

// One sync round, used once. Each step fills members that later steps read: setup gives the keys,
// names and local records, read_manifests gives best_ and own_, pull brings the vault and local_
// up to date, and push publishes from local_. Time counts from construction.
class Round {
 public:
  Round(vault::Vault& vault, Transport& relay, RoundOptions options)
      : vault_(vault), relay_(relay), options_(options), started_(std::chrono::steady_clock::now()) {}

  // The first error ends the round and its counts are lost, but records already applied by pull
  // stay in the vault. Pull comes before push, so a record that just lost to another device's
  // version is not published again.
  std::expected<RoundCounts, SyncError> run() {
    if (auto ok = setup(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = read_manifests(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = pull(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = push(); !ok) return std::unexpected(std::move(ok.error()));
    return counts_;
  }

 private:
  // Asked between steps, mostly right before a relay call. It does not interrupt a call that is
  // already running.
  std::expected<void, SyncError> in_time() const {
    if (std::chrono::steady_clock::now() - started_ > options_.bound)
      return std::unexpected(SyncError::deadline(options_.bound));
    return {};
  }

  std::expected<void, SyncError> setup() {
    const auto& config = vault_.sync_config();
    if (!config) return std::unexpected(SyncError::vault("vault is not paired"));
    repo_ = config->repo_id;
    watermark_ = config->sync_epoch;
    auto sync_key = vault_.sync_kek();
    if (!sync_key) return std::unexpected(SyncError::vault(sync_key.error().message()));
    // The key was read without error but there is none, which means the same as a missing config.
    if (!*sync_key) return std::unexpected(SyncError::vault("vault is not paired"));
    objects_key_.emplace(derive_key(**sync_key, kObjectsLabel));
    // The names have a key of their own, apart from the one that seals the objects.
    names_.key = crypto::hkdf_sha256((*sync_key)->bytes(), {}, bytes_of(kNamesLabel), 32);
    my_tag_ = names_.device(vault_.device_id());
    return refresh_local();
  }

  // A snapshot: pull must keep it in step with what it applies, since push reads it and not the
  // vault.
  std::expected<void, SyncError> refresh_local() {
    auto refs = vault_.sync_records();
    if (!refs) return std::unexpected(SyncError::vault(refs.error().message()));
    local_ = std::move(*refs);
    return {};
  }

  // Null when the vault has no such record. The pointer goes into local_, so it must not be used
  // after pull has added to that vector.
  const vault::SyncRecordRef* local(std::string_view id) const {
    for (const auto& r : local_) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  // None for anything that does not open, does not parse, or belongs to another version or
  // repository.
  std::optional<Manifest> open_manifest(std::string_view name, std::span<const std::uint8_t> blob) {
    const std::string ad = associated(kManifestLabel, repo_, name);
    auto plain = crypto::aead::open(*objects_key_, bytes_of(ad), blob);
    if (!plain) return std::nullopt;
    auto m = base::json::from_json<Manifest>(base::as_view(*plain));
    // The last test ties contents to name: the device id inside must lead back to the name the
    // object was found under, so a manifest cannot speak for another device.
    if (!m || m->version != 1 || m->repo_id != repo_ || names_.manifest(names_.device(m->device_id)) != name)
      return std::nullopt;
    return std::move(*m);
  }

  std::expected<void, SyncError> read_manifests() {
    if (auto ok = in_time(); !ok) return ok;
    auto listed = relay_.list(repo_);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const std::string mine = names_.manifest(my_tag_);
    for (const std::string& name : *listed) {
      // Only manifest names of our form; anything else on the relay is not ours to read.
      if (name.size() != 32 + 9 || !name.ends_with(".manifest")) continue;
      if (auto ok = in_time(); !ok) return ok;
      auto blob = relay_.get(fmt::format("{}/{}", repo_, name));
      if (!blob) return std::unexpected(std::move(blob.error()));
      if (!*blob) continue;  // gone since the listing
      auto m = open_manifest(name, **blob);
      // One unreadable manifest is counted and passed over, and the others still sync. If it is
      // our own, own_ stays empty and push uploads all our records again.
      if (!m) {
        ++counts_.rejected_remote;
        continue;
      }
      // Our own manifest is only kept for push to compare with; its entries do not compete in
      // best_.
      if (name == mine) {
        own_ = std::move(*m);
        continue;
      }
      max_epoch_ = std::max(max_epoch_, m->epoch);
      // The device tag is needed later, as it is the first part of the record object's name.
      const std::string owner = name.substr(0, 32);
      for (ManifestEntry& e : m->records) {
        auto v = version_of(e.updated_at, e.device_id);
        // Entries are judged singly, so a bad one does not take the rest of its manifest with it.
        if (!base::is_uuid(e.id) || !v || !is_hex_digest(e.digest)) {
          ++counts_.rejected_remote;
          continue;
        }
        auto it = best_.find(e.id);
        // Only a strictly later version replaces the one held; on a tie the first one read stays.
        if (it == best_.end() || it->second.version < *v) {
          // Copied out because the entry, and e.id with it, is moved in the same call.
          std::string id = e.id;
          best_.insert_or_assign(std::move(id), Candidate{std::move(e), owner, *v});
        }
      }
    }
    return {};
  }

  // Whether another live local secret already has this live name. The
  // names are read once per round and kept up to date as bodies arrive.
  std::expected<bool, SyncError> name_taken(std::string_view id, const vault::VaultSecretBody& body) {
    // Built on first need, because it reads the body of every live local record. A round that
    // pulls nothing skips that work.
    if (!live_names_) {
      std::map<std::string, std::string, std::less<>> names;
      for (const auto& r : local_) {
        if (r.deleted_at) continue;
        auto other = vault_.read_body_for_sync(r.id);
        if (!other) return std::unexpected(SyncError::vault(other.error().message()));
        names.emplace(std::move(other->name), r.id);
      }
      live_names_ = std::move(names);
    }
    // A deleted record claims no name.
    if (body.deleted_at) return false;
    auto it = live_names_->find(body.name);
    // The record may hold the name itself, as it does in an ordinary update; only another id is a
    // clash.
    return it != live_names_->end() && it->second != id;
  }

  // Old name out first, then the new one in: when a record goes from "a" to "b", "a" becomes free
  // for a later record in this round. A deletion only removes.
  void note_applied(std::string_view id, const std::optional<std::string>& live_name) {
    if (!live_names_) return;
    std::erase_if(*live_names_, [id](const auto& entry) { return entry.second == id; });
    if (live_name) live_names_->emplace(*live_name, std::string(id));
  }

  // Takes from best_ what is newer than the local version, in order of record id. A record that
  // cannot be opened or whose name is in use is counted and skipped; errors from the relay or the
  // vault end the round.
  std::expected<void, SyncError> pull() {
    for (auto& [id, cand] : best_) {
      const vault::SyncRecordRef* mine = local(id);
      if (mine && same_version(cand.entry, *mine)) continue;
      if (mine) {
        auto lv = version_of(mine->updated_at, mine->device_id);
        // On equal versions the local one stays. Where the local time cannot be parsed there is
        // nothing to compare, and the remote version goes on.
        if (lv && !(*lv < cand.version)) {
          ++counts_.kept_local;
          continue;
        }
      }
      if (auto ok = in_time(); !ok) return ok;
      const std::string name = names_.record(cand.owner, cand.entry);
      auto blob = relay_.get(fmt::format("{}/{}", repo_, name));
      if (!blob) return std::unexpected(std::move(blob.error()));
      // An object that is gone from the relay arrives here as an empty blob and is counted as
      // rejected.
      auto body = open_record(name, cand.entry, *blob);
      if (!body) {
        ++counts_.rejected_remote;
        continue;
      }
      auto taken = name_taken(id, *body);
      if (!taken) return std::unexpected(std::move(taken.error()));
      // Neither side is renamed. The remote record is left out of the vault and local_, so a later
      // round looks at it again.
      if (*taken) {
        ++counts_.kept_local;
        continue;
      }
      // Copied now, since the body is moved into the vault on the next step.
      std::optional<std::string> live_name;
      if (!body->deleted_at) live_name = body->name;
      if (auto applied = vault_.apply_remote_body(id, std::move(*body)); !applied)
        return std::unexpected(SyncError::vault(applied.error().message()));
      note_applied(id, live_name);
      ++counts_.pulled;
      // The summary the vault now gives for it (apply_remote_body stamps nothing).
      vault::SyncRecordRef now{id, cand.entry.updated_at, cand.entry.device_id, cand.entry.deleted_at};
      // Push skips records that carry another device's id. Without this update it would still see
      // the old entry and publish the version that just lost.
      auto it = std::find_if(local_.begin(), local_.end(), [&id](const auto& r) { return r.id == id; });
      if (it != local_.end()) {
        *it = std::move(now);
      } else {
        local_.push_back(std::move(now));
      }
    }
    return {};
  }

  std::optional<vault::VaultSecretBody> open_record(std::string_view name, const ManifestEntry& e,
                                                    const std::optional<std::vector<std::uint8_t>>& blob) {
    if (!blob) return std::nullopt;
    // The digest comes from the manifest, which has already been opened, so a changed or swapped
    // object is dropped before any decryption.
    if (base::hex_encode(crypto::sha256(*blob)) != e.digest) return std::nullopt;
    const std::string ad = associated(kRecordLabel, repo_, name, e.id);
    auto plain = crypto::aead::open(*objects_key_, bytes_of(ad), *blob);
    if (!plain) return std::nullopt;
    auto body = vault::read_secret_body(*plain);
    if (!body) return std::nullopt;
    // A body without an update time is dated by its creation. The manifest entry has to agree with
    // the body on time, device and deletion, since the version was chosen by the entry alone.
    const std::string& updated = body->updated_at ? *body->updated_at : body->created_at;
    if (updated != e.updated_at || body->device_id != e.device_id || body->deleted_at != e.deleted_at)
      return std::nullopt;
    return std::move(*body);
  }

  // Runs at most once a round and only ahead of a put, so a round with nothing to publish does not
  // touch the collection.
  std::expected<void, SyncError> ensure_collection() {
    if (collection_ready_) return {};
    if (auto ok = in_time(); !ok) return ok;
    if (auto ok = relay_.ensure_collection(repo_); !ok) return ok;
    collection_ready_ = true;
    return {};
  }

  // Publishes our records in a fixed order: new record objects, then the manifest that names them,
  // then the epoch in the vault, then removal of old objects. A reader thus does not find a
  // manifest naming an object still to be uploaded.
  std::expected<void, SyncError> push() {
    const std::string& me = vault_.device_id();
    Manifest next;
    next.repo_id = repo_;
    next.device_id = me;
    for (const auto& r : local_) {
      // Each device publishes only its own versions. A record without a device id is taken as
      // ours.
      if (r.device_id && *r.device_id != me) continue;
      const ManifestEntry* before = nullptr;
      if (own_) {
        for (const auto& e : own_->records) {
          if (e.id == r.id && same_version(e, r)) before = &e;
        }
      }
      // Already published in this version: the entry is carried over with its digest, and nothing
      // is sealed or uploaded.
      if (before) {
        next.records.push_back(*before);
        continue;
      }
      // The digest stays empty until the object is sealed below.
      ManifestEntry e{r.id, r.updated_at, r.device_id, r.deleted_at, {}};
      auto body = vault_.read_body_for_sync(r.id);
      if (!body) return std::unexpected(SyncError::vault(body.error().message()));
      const std::string name = names_.record(my_tag_, e);
      const std::string ad = associated(kRecordLabel, repo_, name, e.id);
      const base::SecretString plain = vault::write_secret_body(*body);
      const auto blob = crypto::aead::seal(*objects_key_, bytes_of(ad), plain.bytes());
      // Taken over the sealed bytes, the same ones open_record hashes.
      e.digest = base::hex_encode(crypto::sha256(blob));
      if (auto ok = ensure_collection(); !ok) return ok;
      if (auto ok = in_time(); !ok) return ok;
      if (auto ok = relay_.put(fmt::format("{}/{}", repo_, name), blob); !ok) return ok;
      ++counts_.pushed;
      next.records.push_back(std::move(e));
    }

    // The comparison heeds order as well as content, and a missing own manifest counts as a
    // change.
    const bool changed = !own_ || own_->records != next.records;
    // The highest epoch known from the vault, the other devices and our last manifest. With 4, 7
    // and 5 that is 7, and a new manifest gets 8.
    const std::uint64_t seen = std::max({watermark_, max_epoch_, own_ ? own_->epoch : std::uint64_t{0}});
    if (!changed) {
      // Nothing to publish, but the vault still records the highest epoch seen.
      if (auto raised = vault_.set_sync_epoch(seen); !raised)
        return std::unexpected(SyncError::vault(raised.error().message()));
      return {};
    }
    next.epoch = seen + 1;
    const std::string manifest_name = names_.manifest(my_tag_);
    const std::string json = base::json::to_json(next);
    const std::string ad = associated(kManifestLabel, repo_, manifest_name);
    const auto blob = crypto::aead::seal(*objects_key_, bytes_of(ad), bytes_of(json));
    if (auto ok = ensure_collection(); !ok) return ok;
    if (auto ok = in_time(); !ok) return ok;
    if (auto ok = relay_.put(fmt::format("{}/{}", repo_, manifest_name), blob); !ok) return ok;
    // Only after the manifest is up: had the put failed, the stored epoch would be ahead of
    // anything published.
    if (auto raised = vault_.set_sync_epoch(next.epoch); !raised)
      return std::unexpected(SyncError::vault(raised.error().message()));

    // Versions the new manifest no longer names. A failed delete only
    // leaves an unreferenced sealed object behind.
    if (own_) {
      // Removal waits until the new manifest is in place, because until then the old one still
      // names these objects. An edited record has a new updated_at and so a new name, which leaves
      // its old object out of this set.
      std::set<std::string> kept;
      for (const auto& e : next.records) kept.insert(names_.record(my_tag_, e));
      for (const auto& e : own_->records) {
        const std::string name = names_.record(my_tag_, e);
        if (kept.contains(name)) continue;
        if (auto ok = in_time(); !ok) return ok;
        (void)relay_.remove(fmt::format("{}/{}", repo_, name));
      }
    }
    return {};
  }

  // The newest version of a record found so far among the other devices' manifests.
  struct Candidate {
    ManifestEntry entry;
    std::string owner;  // the device tag of the manifest that named it
    Version version;
  };

  vault::Vault& vault_;
  Transport& relay_;
  RoundOptions options_;
  std::chrono::steady_clock::time_point started_;
  std::string repo_;
  // The epoch the vault had stored when the round began.
  std::uint64_t watermark_ = 0;
  // The highest epoch among the other devices' manifests that could be opened.
  std::uint64_t max_epoch_ = 0;
  // Seals and opens both records and manifests; empty until setup has run.
  std::optional<crypto::AeadKey> objects_key_;
  Names names_;
  std::string my_tag_;
  std::vector<vault::SyncRecordRef> local_;
  // Our manifest as the relay has it, or empty when there is none or it could not be opened.
  std::optional<Manifest> own_;
  std::map<std::string, Candidate> best_;
  std::optional<std::map<std::string, std::string, std::less<>>> live_names_;  // live name -> record id
  bool collection_ready_ = false;
  RoundCounts counts_;
};

}  // namespace

// A fresh Round for each call, so nothing but the vault and the relay carries over to the next.
std::expected<RoundCounts, SyncError> run_round(vault::Vault& vault, Transport& relay, RoundOptions options) {
  return Round(vault, relay, options).run();
}

}  // namespace tresk::sync
