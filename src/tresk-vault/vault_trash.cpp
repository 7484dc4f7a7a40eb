// The trash: secrets are trashed, restored and purged, never removed in one
// step.

#include <algorithm>

#include "secret_ops.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace detail {

// Puts the trash marks on an opened body without saving it; the caller has to reseal the record
// afterwards. Both times are checked before either is written, so on an error the body is
// unchanged.
std::expected<void, VaultError> mark_trashed(VaultSecretBody& body, std::uint32_t days) {
  // A retention outside the limits is adjusted, not refused: 0 days becomes the minimum and 1000
  // the maximum.
  const std::uint32_t effective = std::clamp(days, kMinTrashDays, kMaxTrashDays);
  const base::DateTime now = base::now_utc();
  // Both times derive from one clock reading, so 30 days puts them exactly 2,592,000 seconds
  // apart. The addition saturates instead of overflowing, which is why the result still needs the
  // range check below.
  const base::DateTime purge_at = base::add_seconds_saturating(now, std::int64_t{effective} * 86400);
  for (const base::DateTime* t : {&now, &purge_at}) {
    if (!base::is_formattable(*t)) {
      return std::unexpected(VaultError::serialization("timestamp out of range: " + base::format_ts(*t)));
    }
  }
  body.deleted_at = base::format_ts(now);
  body.purge_after = base::format_ts(purge_at);
  return {};
}

}  // namespace detail

// Returns the id of the trashed record, which the two-argument purge accepts later. The lookup
// covers live secrets, so a name that is already trashed gives not found.
std::expected<std::string, VaultError> Vault::soft_delete(std::string_view name, std::uint32_t days) {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  if (auto ok = detail::mark_trashed(body, days); !ok) return std::unexpected(std::move(ok.error()));
  // When the save fails, the record stays trashed in memory while the file keeps its old contents.
  if (auto saved = reseal_at(index, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return records_[index].id;
}

// Scans to the end even after finding a trashed match, because a live namesake in a later record
// must still block the restore. Among several trashed namesakes the first in record order is
// taken. A record that cannot be opened fails the whole call.
std::expected<SecretMeta, VaultError> Vault::restore(std::string_view name) {
  bool live_namesake = false;
  std::optional<std::pair<std::size_t, VaultSecretBody>> trashed;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto body = open_body(kek_, records_[i]);
    if (!body) return std::unexpected(std::move(body.error()));
    if (body->name != name) continue;
    if (body->is_live()) {
      live_namesake = true;
    } else if (!trashed) {
      trashed.emplace(i, std::move(*body));
    }
  }
  // Checked before the not-found case, so restoring a name that is live and has no trashed copy
  // reports that it already exists.
  if (live_namesake) {
    return std::unexpected(
        VaultError::already_exists(std::string(name) + " (a live secret with that name already exists)"));
  }
  if (!trashed) return std::unexpected(VaultError::not_found(std::string(name)));

  auto& [index, body] = *trashed;
  body.deleted_at.reset();
  body.purge_after.reset();
  // Read the metadata now: the body is moved away on the next line.
  SecretMeta meta = meta_from_record(records_[index], body);
  if (auto saved = reseal_at(index, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

// Removes the first trashed record of that name and returns its id and deletion time. Later
// namesakes stay, so each call takes one.
std::expected<std::pair<std::string, std::string>, VaultError> Vault::purge(std::string_view name) {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto body = open_body(kek_, records_[i]);
    if (!body) return std::unexpected(std::move(body.error()));
    if (body->name != name || body->is_live()) continue;
    // Copied before the erase, which drops the record. Reading deleted_at relies on a body that is
    // not live having it set.
    std::pair<std::string, std::string> removed{records_[i].id, *body->deleted_at};
    records_.erase(i);
    if (auto saved = persist(); !saved) return std::unexpected(std::move(saved.error()));
    return removed;
  }
  return std::unexpected(VaultError::not_found(std::string(name)));
}

// Compares ids before opening anything, so damage in records with other ids does not get in the
// way.
std::expected<std::pair<std::string, std::string>, VaultError> Vault::purge(std::string_view name,
                                                                            std::string_view record_id) {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].id != record_id) continue;
    auto body = open_body(kek_, records_[i]);
    if (!body) return std::unexpected(std::move(body.error()));
    // Restored, or replaced by something else under that id: not what the
    // caller asked to remove.
    if (body->name != name || body->is_live()) break;
    std::pair<std::string, std::string> removed{records_[i].id, *body->deleted_at};
    records_.erase(i);
    if (auto saved = persist(); !saved) return std::unexpected(std::move(saved.error()));
    return removed;
  }
  return std::unexpected(VaultError::not_found(std::string(name)));
}

// Works in two passes: the first just marks what is due, so a record that cannot be opened ends
// the call before anything is removed. The pairs returned hold name and id, in that order.
std::expected<std::vector<std::pair<std::string, std::string>>, VaultError> Vault::purge_expired() {
  const base::DateTime now = base::now_utc();
  std::vector<bool> due(records_.size(), false);
  std::vector<std::pair<std::string, std::string>> removed;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto body = open_body(kek_, records_[i]);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!body->deleted_at || !body->purge_after) continue;
    // A purge time that does not parse never falls due.
    auto at = base::parse_rfc3339(*body->purge_after);
    // Instants are compared, not text, so 05:00+05:00 counts as midnight UTC. A purge time equal
    // to now is due.
    if (!at || base::compare_instants(*at, now) > 0) continue;
    due[i] = true;
    removed.emplace_back(body->name, records_[i].id);
  }
  // Nothing due means no save at all.
  if (removed.empty()) return removed;

  std::vector<VaultRecord> kept;
  // Each mark in due has one entry in removed, so the subtraction cannot go below zero.
  kept.reserve(records_.size() - removed.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (!due[i]) kept.push_back(records_[i]);
  }
  records_.assign(std::move(kept));
  if (auto saved = persist(); !saved) return std::unexpected(std::move(saved.error()));
  return removed;
}

std::vector<SecretMeta> Vault::list_deleted() const {
  std::vector<SecretMeta> out = list_metadata(true);
  // Newest deletion first, compared as timestamp text; equal times keep their earlier order.
  detail::stable_sort_with(out, [](const SecretMeta& a, const SecretMeta& b) { return a.deleted_at > b.deleted_at; });
  return out;
}

// Picks the first match in record order, the same record that purge by name would take, which need
// not be the first in list_deleted.
std::expected<SecretMeta, VaultError> Vault::describe_deleted(std::string_view name) const {
  for (const VaultRecord& record : records_) {
    auto body = open_body(kek_, record);
    if (!body) return std::unexpected(std::move(body.error()));
    if (body->name == name && !body->is_live()) return meta_from_record(record, *body);
  }
  return std::unexpected(VaultError::not_found(std::string(name)));
}

}  // namespace tresk::vault
