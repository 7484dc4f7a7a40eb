// What describes a secret and how it may be released, never its value.

#include <algorithm>
#include <set>

#include "secret_ops.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace detail {

// Blank text comes back as nullopt, not as an empty string, so a caller can store it directly as
// "absent". Trimming runs before the cut so that leading padding does not use up the limit. The
// cut counts Unicode characters, not bytes: 2000 two-byte letters cut at 1024 give 2048 bytes, and
// no letter is split.
std::optional<std::string> trimmed_cut(std::string_view text, std::size_t max_chars) {
  const std::string_view t = base::trimmed(text);
  if (t.empty()) return std::nullopt;
  return std::string(base::unicode::truncate_scalars(t, max_chars));
}

}  // namespace detail

namespace {

using Mutation = std::expected<void, VaultError>;

// The common write path: look up, change the body (a refusal changes
// nothing), re-seal under a fresh data key in place, save.
template <class F>
std::expected<SecretMeta, VaultError> modify(Vault& v, std::string_view name, F&& change) {
  // The pair holds the record's position and an opened body. The callback works on that body
  // alone, so returning early on a refusal leaves the stored record as it was.
  auto found = v.find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  if (Mutation ok = change(body); !ok) return std::unexpected(std::move(ok.error()));
  // The fields leave the body in a statement of their own. Inside the call, the order in which
  // arguments are initialised is not fixed, so the body could be moved from before its fields were
  // read. The nullopt stands where retype passes a new kind.
  std::vector<SecretField> fields = std::move(body.fields);
  return v.reseal_with(index, std::move(body), std::nullopt, std::move(fields));
}

// A Change has two levels: an empty outer level keeps the target, an empty inner level clears it,
// and an inner value replaces it. For text there is a second way to clear, since a value of only
// whitespace becomes nullopt in trimmed_cut.
void apply_text(const Change<std::string>& change, std::optional<std::string>& target, std::size_t max_chars) {
  if (!change) return;
  target = *change ? detail::trimmed_cut(**change, max_chars) : std::nullopt;
}

// Follows the same two levels as apply_text but takes the value as given: assigning the inner
// optional either sets the target or empties it.
template <class T>
void apply_change(const Change<T>& change, std::optional<T>& target) {
  if (change) target = *change;
}

// Spells out the ASCII ranges instead of using std::isalnum, whose answer depends on the locale
// and which is undefined for negative char values such as the bytes of UTF-8 letters.
bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '/';
}

// The trimmed length in bytes picks the parser: exactly ten bytes can only be a calendar date,
// taken as midnight UTC, and every other length must be RFC 3339. Offsets are folded into UTC, so
// "2031-05-17T10:00:00+02:00" is stored as "2031-05-17T08:00:00Z".
std::expected<std::string, VaultError> parse_expiry(std::string_view input) {
  const std::string_view t = base::trimmed(input);
  std::optional<base::DateTime> at;
  if (t.size() == 10) {
    if (auto date = base::parse_calendar_date(t)) at = base::start_of_day_utc(*date);
  } else if (auto parsed = base::parse_rfc3339(t)) {
    at = parsed->to_utc();
  }
  // Has to follow the conversion to UTC, which can push a valid input out of range:
  // "9999-12-31T23:00:00-02:00" lands in year 10000.
  if (!at || !base::is_formattable(*at)) {
    return std::unexpected(VaultError::invalid_input("expires_at: not a date: " + base::json::debug_quote(t)));
  }
  return base::format_ts(*at);
}

}  // namespace

// Unusable tags are dropped without an error. The result is sorted and free of duplicates, which
// update_metadata needs for its binary search.
std::vector<std::string> normalize_tags(std::vector<std::string> tags) {
  std::set<std::string> kept;
  for (const std::string& tag : tags) {
    // Counts distinct tags already kept, so duplicates and rejected tags take no place. Input
    // order decides who gets in; sorting affects the output only.
    if (kept.size() >= kMaxTags) break;
    std::string t = base::trim_lower(tag);
    if (t.empty() || t.size() > kMaxTagBytes || !std::all_of(t.begin(), t.end(), is_tag_char)) continue;
    kept.insert(std::move(t));
  }
  return {kept.begin(), kept.end()};
}

// Neither text can be refused, only cut or cleared, so once the secret is found the change goes on
// to a re-seal, even when both arguments say keep.
std::expected<SecretMeta, VaultError> Vault::edit_basics(std::string_view name, Change<std::string> purpose,
                                                         Change<std::string> scope) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    apply_text(purpose, b.purpose, kMaxPurposeChars);
    apply_text(scope, b.scope, kMaxScopeChars);
    return {};
  });
}

// Does not go through modify, because the new kind travels to reseal_with as its own argument and
// because an unchanged kind must skip the write.
std::expected<SecretMeta, VaultError> Vault::retype(std::string_view name, SecretKind kind) {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  // Answers from the record as it stands, so its sealed bytes stay identical.
  if (body.kind == kind) return meta_from_record(records_[index], body);
  std::vector<SecretField> fields = std::move(body.fields);
  return reseal_with(index, std::move(body), kind, std::move(fields));
}

// Removal works on the stored tags before the new ones are appended, so a tag named in both lists
// ends up present.
std::expected<SecretMeta, VaultError> Vault::update_metadata(std::string_view name, std::vector<std::string> add_tags,
                                                             std::vector<std::string> remove_tags,
                                                             Change<std::string> notes, Change<SecretEnv> env,
                                                             Change<SecretTier> tier) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    // Normalising makes " Prod" match the stored "prod", and its sorted result is what
    // binary_search below requires.
    const std::vector<std::string> removed = normalize_tags(std::move(remove_tags));
    std::vector<std::string> tags;
    for (std::string& t : b.tags) {
      if (!std::binary_search(removed.begin(), removed.end(), t)) tags.push_back(std::move(t));
    }
    for (std::string& t : add_tags) tags.push_back(std::move(t));
    // Stored tags come first, so they win over added ones at the limit.
    b.tags = normalize_tags(std::move(tags));
    apply_text(notes, b.notes, kMaxNotesChars);
    apply_change(env, b.env);
    apply_change(tier, b.tier);
    return {};
  });
}

std::expected<ApprovalMode, VaultError> Vault::get_approval(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->second.approval;
}

std::expected<SecretMeta, VaultError> Vault::set_approval(std::string_view name, ApprovalMode mode) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    b.approval = mode;
    return {};
  });
}

std::expected<bool, VaultError> Vault::get_never_reveal(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->second.never_reveal;
}

std::expected<SecretMeta, VaultError> Vault::set_never_reveal(std::string_view name, bool never_reveal) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    b.never_reveal = never_reveal;
    return {};
  });
}

// Moving out of the result is fine here: it is a local opened body, not the vault's own record.
std::expected<std::vector<std::string>, VaultError> Vault::get_allowed_paths(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->second.allowed_paths);
}

// The list replaces the old one exactly as given: no trimming, sorting, duplicate removal or path
// check. An empty list is stored as empty.
std::expected<SecretMeta, VaultError> Vault::set_allowed_paths(std::string_view name, std::vector<std::string> paths) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    b.allowed_paths = std::move(paths);
    return {};
  });
}

// Expiry and pin are independent, and each can be left alone. The pin is set last, so a refused
// date also leaves the pin untouched.
std::expected<SecretMeta, VaultError> Vault::set_expiry_pinned(std::string_view name, Change<std::string> expiry,
                                                               std::optional<bool> pinned) {
  // The secret is looked up first: an unknown name is NotFound whatever the
  // expiry text.
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    if (expiry) {
      if (*expiry) {
        auto at = parse_expiry(**expiry);
        if (!at) return std::unexpected(std::move(at.error()));
        b.expires_at = std::move(*at);
      } else {
        b.expires_at.reset();
      }
    }
    if (pinned) b.pinned = *pinned;
    return {};
  });
}

// Clearing takes precedence over an interval passed with it. With neither, both rotation fields
// keep their values, though the record is still re-sealed.
std::expected<SecretMeta, VaultError> Vault::set_rotation(std::string_view name,
                                                          std::optional<std::uint32_t> interval_days, bool clear) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    if (clear) {
      b.rotation_interval_days.reset();
      b.rotation_last_rotated_at.reset();
    } else if (interval_days) {
      // Out-of-range intervals are pulled to the nearest limit instead of being refused: 0 becomes
      // 1 day and 10000 becomes 3650.
      b.rotation_interval_days = std::clamp(*interval_days, kMinRotationDays, kMaxRotationDays);
      // Setting a schedule never counts as a rotation.
      if (!b.rotation_last_rotated_at) b.rotation_last_rotated_at = b.created_at;
    }
    return {};
  });
}

// The merge yields either a whole new inventory or an error text. The body's inventory is assigned
// only on success, so a patch is taken entirely or not at all.
std::expected<SecretMeta, VaultError> Vault::set_inventory(std::string_view name, proto::InventoryPatch patch) {
  return modify(*this, name, [&](VaultSecretBody& b) -> Mutation {
    auto merged = std::move(patch).merge_into(b.inventory, base::now_ts());
    if (!merged) return std::unexpected(VaultError::invalid_input(std::move(merged.error())));
    b.inventory = std::move(*merged);
    return {};
  });
}

}  // namespace tresk::vault
