#pragma once
// Pieces shared by the secret operations' source files; not part of the
// component's interface.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/base/sort.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/error.hpp"

namespace tresk::vault::detail {

using base::stable_sort_with;

// The lookup form of a field name: trimmed and lower-cased, nothing checked.
std::string field_key(std::string_view field);

// A working copy of the fields sorted by stored order, ties in stored
// sequence. Discarded copies wipe their values.
std::vector<SecretField> sorted_fields(const std::vector<SecretField>& fields);
void renumber(std::vector<SecretField>& fields);

// The value a field of kind totp stores: the canonical otpauth URI of a seed
// or URI given as UTF-8. InvalidInput otherwise.
std::expected<base::SecretBytes, VaultError> totp_value(const base::SecretBytes& value);

// The field list of `body` after set_field of an already normalised name and
// label and a prepared value: sorted, changed, renumbered.
std::expected<std::vector<SecretField>, VaultError> fields_after_set(const VaultSecretBody& body,
                                                                     const std::string& field, FieldKind kind,
                                                                     std::optional<std::string> label,
                                                                     base::SecretBytes value);

// Stamps `body` as trashed now for `days` (clamped to 1..365).
std::expected<void, VaultError> mark_trashed(VaultSecretBody& body, std::uint32_t days);

// `text` trimmed; absent when blank, else cut to `max_chars` scalars.
std::optional<std::string> trimmed_cut(std::string_view text, std::size_t max_chars);

}  // namespace tresk::vault::detail
