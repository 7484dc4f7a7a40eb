// The record helpers every secret operation goes through: finding the live
// secret of a name, sealing a changed body with this device's stamp, and the
// metadata views.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// Only metadata is kept: the name and the trashed flag, never a value. Entry
// i answers for records_[i] only while its id, wrapped key, body length and
// body tag are the ones it was made from. Every seal draws a fresh data key
// and nonce, so a record re-sealed in place, replaced by sync or moved by a
// removal differs in them and is opened again; checking these few bytes
// instead of the whole body keeps a name search from comparing the whole
// vault on every add.
struct Vault::NameMemo {
  static constexpr std::size_t kTagBytes = 16;
  struct Entry {
    bool known = false;
    bool live = false;
    std::string id;
    Bytes wrapped_dek;
    std::size_t body_size = 0;
    std::array<std::uint8_t, kTagBytes> body_tag{};
    std::string name;

    bool matches(const VaultRecord& r) const {
      return known && r.sealed_body.size() == body_size && r.sealed_body.size() >= kTagBytes &&
             std::equal(body_tag.begin(), body_tag.end(), r.sealed_body.end() - kTagBytes) && r.id == id &&
             r.wrapped_dek == wrapped_dek;
    }
    void take(const VaultRecord& r, std::string n, bool is_live) {
      id = r.id;
      wrapped_dek = r.wrapped_dek;
      body_size = r.sealed_body.size();
      if (body_size >= kTagBytes) std::copy(r.sealed_body.end() - kTagBytes, r.sealed_body.end(), body_tag.begin());
      name = std::move(n);
      live = is_live;
      // A body too short to carry a tag never opens; it is never remembered.
      known = body_size >= kTagBytes;
    }
  };
  std::mutex mu;
  std::vector<Entry> at;  // by record position
};

void Vault::NameMemoDeleter::operator()(NameMemo* memo) const noexcept { delete memo; }

Vault::NameMemo* Vault::make_name_memo() { return new NameMemo; }

void Vault::forget_names() noexcept {
  if (!name_memo_) return;
  std::lock_guard lock(name_memo_->mu);
  name_memo_->at.clear();
}

std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> Vault::first_named(std::string_view name,
                                                                                          bool live_only) const {
  if (!name_memo_) name_memo_.reset(make_name_memo());  // a moved-from vault
  NameMemo& memo = *name_memo_;
  std::lock_guard lock(memo.mu);
  if (memo.at.size() != records_.size()) memo.at.resize(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const VaultRecord& record = records_[i];
    NameMemo::Entry& entry = memo.at[i];
    if (!entry.matches(record)) {
      entry.known = false;
      // A damaged record ends the search: skipping it could hide the live
      // secret of this name and let a caller create a second one.
      auto body = open_body(kek_, record);
      if (!body) return std::unexpected(std::move(body.error()));
      entry.take(record, std::move(body->name), body->is_live());
    }
    if (entry.name != name || (live_only && !entry.live)) continue;
    return std::optional<std::pair<std::size_t, bool>>(std::pair{i, entry.live});
  }
  return std::optional<std::pair<std::size_t, bool>>();
}

void Vault::warm_names() const {
  if (!name_memo_) name_memo_.reset(make_name_memo());
  NameMemo& memo = *name_memo_;
  std::lock_guard lock(memo.mu);
  if (memo.at.size() != records_.size()) memo.at.resize(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    NameMemo::Entry& entry = memo.at[i];
    if (entry.matches(records_[i])) continue;
    entry.known = false;
    // Not remembered: a search that reaches it still fails there.
    auto body = open_body(kek_, records_[i]);
    if (body) entry.take(records_[i], std::move(body->name), body->is_live());
  }
}

void Vault::remember_name(std::size_t index, std::string name, bool live) const {
  if (!name_memo_ || index >= records_.size()) return;
  std::lock_guard lock(name_memo_->mu);
  if (name_memo_->at.size() != records_.size()) name_memo_->at.resize(records_.size());
  name_memo_->at[index].take(records_[index], std::move(name), live);
}

std::expected<std::pair<std::size_t, VaultSecretBody>, VaultError> Vault::find_live_body(std::string_view name) const {
  auto found = first_named(name, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(VaultError::not_found(std::string(name)));
  const std::size_t i = (*found)->first;
  auto body = open_body(kek_, records_[i]);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::pair{i, std::move(*body)};
}

std::expected<DetachedBody, VaultError> Vault::detach_live_body(std::string_view name) const {
  auto found = first_named(name, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(VaultError::not_found(std::string(name)));
  return detach_body(kek_, records_[(*found)->first]);
}

std::expected<std::optional<std::pair<std::size_t, bool>>, VaultError> Vault::find_named(std::string_view name) const {
  return first_named(name, false);
}

std::expected<VaultRecord, VaultError> Vault::stamp_and_seal(std::string_view record_id, VaultSecretBody body) const {
  body.updated_at = base::now_ts();
  body.device_id = device_id_;
  return seal_body(kek_, record_id, std::move(body));
}

std::expected<SecretMeta, VaultError> Vault::reseal_with(std::size_t index, VaultSecretBody body,
                                                         std::optional<SecretKind> kind,
                                                         std::vector<SecretField> fields) {
  if (index >= records_.size()) std::abort();
  if (kind) body.kind = *kind;
  body.fields = std::move(fields);
  SecretMeta meta = meta_from_record(records_[index], body);
  if (auto saved = reseal_at(index, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

std::expected<void, VaultError> Vault::reseal_at(std::size_t index, VaultSecretBody body) {
  if (index >= records_.size()) std::abort();
  auto record = stamp_and_seal(records_[index].id, std::move(body));
  if (!record) return std::unexpected(std::move(record.error()));
  records_[index] = std::move(*record);
  return persist();
}

std::vector<SecretMeta> Vault::list_metadata(bool deleted) const {
  std::vector<SecretMeta> out;
  for (const VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) {
      base::log::warn("tresk_vault", "skipping unreadable vault record during metadata list",
                       {{"record_id", record.id}, {"reason", body.error().code()}});
      continue;
    }
    if (body->is_live() == deleted) continue;
    out.push_back(meta_from_record(record, *body));
  }
  return out;
}

std::expected<SecretMeta, VaultError> Vault::describe(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return meta_from_record(records_[found->first], found->second);
}

}  // namespace tresk::vault
