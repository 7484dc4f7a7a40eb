// Extra fields of secrets: named, labelled, ordered, at most 32.

#include <algorithm>

#include "secret_ops.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/vault/totp.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

namespace detail {

// Trims and lowercases a name for lookups but does not validate it, so a malformed name simply
// matches no field. Matches against stored names are exact, which is why names to be stored go
// through normalize_field_name first.
std::string field_key(std::string_view field) { return base::trim_lower(field); }

// Works on a copy, so the body's own list keeps its values and order until a caller puts the new
// list in place. The sort is stable: fields that share an order value stay in their stored
// sequence.
std::vector<SecretField> sorted_fields(const std::vector<SecretField>& fields) {
  std::vector<SecretField> out = fields;
  stable_sort_with(out, [](const SecretField& a, const SecretField& b) { return a.order < b.order; });
  return out;
}

// Turns list position into the stored order, closing gaps: orders 0, 4, 9 become 0, 1, 2. The list
// must already be in display order, because whatever sequence it has here becomes the permanent
// one.
void renumber(std::vector<SecretField>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].order = static_cast<std::uint32_t>(i);
}

// Accepts a bare OTP secret or a URI and returns the normalized URI as secret bytes, so Totp
// fields written through this code share one stored form. The UTF-8 check comes first because the
// normalizer is handed the bytes as text.
std::expected<base::SecretBytes, VaultError> totp_value(const base::SecretBytes& value) {
  const std::string_view text = base::as_view(value);
  if (!base::unicode::is_valid_utf8(text)) {
    return std::unexpected(VaultError::invalid_input("OTP secret is not valid UTF-8"));
  }
  auto uri = totp::normalize_otpauth(text);
  if (!uri) return std::unexpected(VaultError::invalid_input("OTP secret or URI is invalid"));
  return base::SecretBytes(uri->bytes().begin(), uri->bytes().end());
}

// Builds the complete new field list without changing body, so an error here leaves nothing half
// applied. The field argument must already be normalized, as it is both compared with stored names
// and stored as given.
std::expected<std::vector<SecretField>, VaultError> fields_after_set(const VaultSecretBody& body,
                                                                     const std::string& field, FieldKind kind,
                                                                     std::optional<std::string> label,
                                                                     base::SecretBytes value) {
  std::vector<SecretField> fields = sorted_fields(body.fields);
  auto it = std::find_if(fields.begin(), fields.end(), [&](const SecretField& f) { return f.name == field; });
  if (it != fields.end()) {
    it->kind = kind;
    it->value = std::move(value);
    // An empty optional keeps the label the field already had; kind and value are replaced
    // regardless.
    if (label) it->label = std::move(label);
  } else {
    // The limit applies to additions alone: with kMaxFields fields present, an existing one can
    // still be overwritten.
    if (fields.size() >= kMaxFields) {
      return std::unexpected(VaultError::invalid_input("too many fields (max " + std::to_string(kMaxFields) + ")"));
    }
    // The order of 0 is a placeholder. The new field sits at the end of the list, and renumber
    // then gives it the last position, for example 3 when three fields were there before.
    fields.push_back(SecretField{field, kind, std::move(label), 0, std::move(value)});
  }
  renumber(fields);
  return fields;
}

}  // namespace detail

namespace {

// The message has the form secret.field, with the field part in the trimmed, lowercase form that
// was searched for.
VaultError field_not_found(std::string_view secret, std::string_view key) {
  return VaultError::not_found(std::string(secret) + "." + std::string(key));
}

// Ranks approval modes so they can be compared, where a higher number means stricter: Always is 0,
// Ask is 1 and Never is 2.
int strictness(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::Always: return 0;
    case ApprovalMode::Ask: return 1;
    case ApprovalMode::Never: return 2;
  }
  return 2;
}

}  // namespace

std::expected<base::SecretBytes, VaultError> Vault::get_field(std::string_view name, std::string_view field) const {
  auto found = get_field_with_kind(name, field);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->first);
}

std::expected<std::pair<base::SecretBytes, FieldKind>, VaultError> Vault::get_field_with_kind(
    std::string_view name, std::string_view field) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  return take_field_with_kind(found->second, name, field);
}

// Moves the value out instead of copying it, so the body passed in loses that value on a match.
// Hand it a body that will be discarded, never one that is to be sealed and stored again.
std::expected<std::pair<base::SecretBytes, FieldKind>, VaultError> Vault::take_field_with_kind(
    VaultSecretBody& body, std::string_view name, std::string_view field) {
  const std::string key = detail::field_key(field);
  for (SecretField& f : body.fields) {
    if (f.name == key) return std::pair{std::move(f.value), f.kind};
  }
  return std::unexpected(field_not_found(name, key));
}

std::expected<SecretMeta, VaultError> Vault::set_field(std::string_view name, std::string_view field, FieldKind kind,
                                                       std::optional<std::string_view> label,
                                                       base::SecretBytes value) {
  // Every check on the arguments comes before the vault is touched.
  auto key = normalize_field_name(field);
  if (!key) return std::unexpected(std::move(key.error()));
  auto norm_label = normalize_field_label(label);
  if (!norm_label) return std::unexpected(std::move(norm_label.error()));
  // A Totp value is replaced by its normalized URI before it is stored; other kinds are stored
  // byte for byte.
  if (kind == FieldKind::Totp) {
    auto uri = detail::totp_value(value);
    if (!uri) return std::unexpected(std::move(uri.error()));
    value = std::move(*uri);
  }

  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  auto fields = detail::fields_after_set(body, *key, kind, std::move(*norm_label), std::move(value));
  if (!fields) return std::unexpected(std::move(fields.error()));
  return reseal_with(index, std::move(body), std::nullopt, std::move(*fields));
}

// Changes name, kind and label on a copied list and reseals once at the end, so an error in any
// step discards the earlier edits. Arguments left empty keep what the field has.
std::expected<SecretMeta, VaultError> Vault::edit_field(std::string_view name, std::string_view field,
                                                        std::optional<std::string_view> new_name,
                                                        std::optional<FieldKind> new_kind,
                                                        std::optional<std::string_view> label, bool clear_label) {
  const std::string key = detail::field_key(field);
  auto norm_label = normalize_field_label(label);
  if (!norm_label) return std::unexpected(std::move(norm_label.error()));

  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  std::vector<SecretField> fields = detail::sorted_fields(body.fields);

  std::optional<std::string> rename;
  if (new_name) {
    auto n = normalize_field_name(*new_name);
    if (!n) return std::unexpected(std::move(n.error()));
    // A new name equal to the current key is allowed, so renaming "pin" to "PIN " is harmless.
    // This check runs before the field itself is looked up, so a taken new name is reported even
    // if the field to edit does not exist.
    if (*n != key && std::any_of(fields.begin(), fields.end(), [&](const SecretField& f) { return f.name == *n; })) {
      return std::unexpected(VaultError::invalid_input("field '" + *n + "' already exists"));
    }
    rename = std::move(*n);
  }

  // The lookup uses the old key and so has to come before the rename is applied.
  auto it = std::find_if(fields.begin(), fields.end(), [&](const SecretField& f) { return f.name == key; });
  if (it == fields.end()) return std::unexpected(field_not_found(name, key));
  if (rename) it->name = std::move(*rename);

  // Switching to Totp converts the value already stored, and fails if that is no usable OTP
  // secret. Switching away from Totp leaves the normalized URI as the value. An empty new_kind
  // does not compare equal, so it skips this step.
  if (new_kind == FieldKind::Totp) {
    auto uri = detail::totp_value(it->value);
    if (!uri) return std::unexpected(std::move(uri.error()));
    it->value = std::move(*uri);
  }
  if (new_kind) it->kind = *new_kind;

  // clear_label wins when a label is passed as well, though an invalid label has already been
  // rejected above.
  if (clear_label) {
    it->label.reset();
  } else if (label) {
    it->label = std::move(*norm_label);  // a blank label removes it
  }

  detail::renumber(fields);
  return reseal_with(index, std::move(body), std::nullopt, std::move(fields));
}

// Copies a secret's main value, or one of its fields, into a field of another secret. With
// consume, the source secret as a whole goes to the trash, even when a single field was taken from
// it.
std::expected<SecretMeta, VaultError> Vault::merge_field(std::string_view source,
                                                         std::optional<std::string_view> source_field,
                                                         std::string_view target, std::string_view target_field,
                                                         FieldKind kind, std::optional<std::string_view> label,
                                                         bool consume) {
  if (source == target) return std::unexpected(VaultError::invalid_input("cannot merge a secret into itself"));

  auto source_protected = get_never_reveal(source);
  if (!source_protected) return std::unexpected(std::move(source_protected.error()));
  // Protection has to carry over to the target. An unprotected source can go into either kind of
  // target, so the target's flag is read just for a protected source.
  if (*source_protected) {
    auto target_protected = get_never_reveal(target);
    if (!target_protected) return std::unexpected(std::move(target_protected.error()));
    if (!*target_protected) {
      const std::string s(source), t(target);
      return std::unexpected(VaultError::invalid_input("'" + s + "' is view-protected but '" + t +
                                                       "' is not \u2014 merging would make its value revealable. "
                                                       "Protect '" +
                                                       t + "' first."));
    }
  }

  auto source_mode = get_approval(source);
  if (!source_mode) return std::unexpected(std::move(source_mode.error()));
  auto target_mode = get_approval(target);
  if (!target_mode) return std::unexpected(std::move(target_mode.error()));
  // The target must be at least as strict as the source. Ask into Always compares 0 < 1 and is
  // refused, while Ask into Never compares 2 < 1 and passes.
  if (strictness(*target_mode) < strictness(*source_mode)) {
    const std::string s(source), t(target);
    return std::unexpected(VaultError::invalid_input("'" + s + "' has a stricter approval policy than '" + t +
                                                     "' \u2014 merging would loosen it. Raise '" + t +
                                                     "' to match first."));
  }

  auto value = source_field ? get_field(source, *source_field) : get_value(source);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!consume) return set_field(target, target_field, kind, label, std::move(*value));

  // Field written and source trashed in one save, so a failure anywhere
  // leaves neither half behind.
  auto key = normalize_field_name(target_field);
  // From here the steps repeat those of set_field, which this path does not call; a change to the
  // checks there needs the same change here.
  if (!key) return std::unexpected(std::move(key.error()));
  auto norm_label = normalize_field_label(label);
  if (!norm_label) return std::unexpected(std::move(norm_label.error()));
  if (kind == FieldKind::Totp) {
    auto uri = detail::totp_value(*value);
    if (!uri) return std::unexpected(std::move(uri.error()));
    *value = std::move(*uri);
  }

  auto to = find_live_body(target);
  if (!to) return std::unexpected(std::move(to.error()));
  auto& [to_index, to_body] = *to;
  auto fields = detail::fields_after_set(to_body, *key, kind, std::move(*norm_label), std::move(*value));
  if (!fields) return std::unexpected(std::move(fields.error()));
  to_body.fields = std::move(*fields);
  // The metadata is built before to_body is moved into the sealing call on the next line, since
  // the body cannot be relied on afterwards.
  SecretMeta meta = meta_from_record(records_[to_index], to_body);
  auto to_record = stamp_and_seal(records_[to_index].id, std::move(to_body));
  if (!to_record) return std::unexpected(std::move(to_record.error()));

  auto from = find_live_body(source);
  if (!from) return std::unexpected(std::move(from.error()));
  auto& [from_index, from_body] = *from;
  // This marks the local body; the stored record changes when the sealed result is set below.
  if (auto ok = detail::mark_trashed(from_body, kDefaultTrashDays); !ok) return std::unexpected(std::move(ok.error()));
  auto from_record = stamp_and_seal(records_[from_index].id, std::move(from_body));
  if (!from_record) return std::unexpected(std::move(from_record.error()));

  // Both records are sealed by now, so the steps that can fail before saving are over. The
  // snapshot must precede the first set, because it is the state that persist_or_restore needs to
  // go back to.
  Snapshot before = snapshot();
  records_.set(to_index, std::move(*to_record));
  records_.set(from_index, std::move(*from_record));
  if (auto saved = persist_or_restore(std::move(before)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

std::expected<SecretMeta, VaultError> Vault::remove_field(std::string_view name, std::string_view field) {
  const std::string key = detail::field_key(field);
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  std::vector<SecretField> fields = detail::sorted_fields(body.fields);
  // The erase count tells whether the field existed. Removing the second of four fields leaves
  // orders 0, 2, 3, which renumber turns into 0, 1, 2.
  const auto removed = std::erase_if(fields, [&](const SecretField& f) { return f.name == key; });
  if (removed == 0) return std::unexpected(field_not_found(name, key));
  detail::renumber(fields);
  return reseal_with(index, std::move(body), std::nullopt, std::move(fields));
}

// The list may be partial: named fields come first in the given order and the others follow in
// their present order. An empty list changes no positions, yet the secret is still resealed.
std::expected<SecretMeta, VaultError> Vault::reorder_fields(std::string_view name,
                                                            std::span<const std::string> names) {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [index, body] = *found;
  std::vector<SecretField> fields = detail::sorted_fields(body.fields);

  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& n : names) {
    std::string key = detail::field_key(n);
    if (std::none_of(fields.begin(), fields.end(), [&](const SecretField& f) { return f.name == key; })) {
      return std::unexpected(field_not_found(name, key));
    }
    // Duplicates are compared after trimming and lowercasing, so "PIN" and "pin" count as the same
    // field listed twice.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return std::unexpected(VaultError::invalid_input("field '" + key + "' listed more than once"));
    }
    keys.push_back(std::move(key));
  }
  // A field that is not listed gets keys.size(), which ranks it behind the listed ones. With
  // fields a, b, c, d and names c, a, the ranks are 1, 2, 0, 2 and the result is c, a, b, d.
  const auto rank = [&](const SecretField& f) {
    return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), f.name) - keys.begin());
  };
  // Stability matters here: unlisted fields all tie, and an unstable sort could shuffle them.
  detail::stable_sort_with(fields, [&](const SecretField& a, const SecretField& b) { return rank(a) < rank(b); });
  detail::renumber(fields);
  return reseal_with(index, std::move(body), std::nullopt, std::move(fields));
}

}  // namespace tresk::vault
