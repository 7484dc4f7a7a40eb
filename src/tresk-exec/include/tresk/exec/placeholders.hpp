#pragma once
// "{{NAME}}" and "{{NAME.slug}}" in a command's words, its environment, its
// env files and its templates.
//
// A placeholder is "{{", a key, and the first "}}" after it. A key is 1 to
// 128 bytes: NAME or NAME.slug, each part one or more of A-Z a-z 0-9 _
// (a leading digit allowed, at most one "."). The key is kept whole
// (DB.password) everywhere: in the set, as the resolved map's key, in the
// session registration and in the masking marker.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "tresk/base/secret.hpp"

namespace tresk::exec {

inline constexpr std::size_t kMaxKeyBytes = 128;

using PlaceholderSet = std::set<std::string>;
// Key -> value. The values are secret; SecretString wipes them on release.
using ResolvedMap = std::map<std::string, base::SecretString, std::less<>>;

// Whether `key` (without braces) has the key form above.
bool is_placeholder_key(std::string_view key);

// Adds the key of every valid placeholder in `text` to `keys`. After a
// candidate "{{...}}" the scan goes on after its "}}", valid or not, so
// "{{{A}}" yields nothing.
void collect_placeholders(std::string_view text, PlaceholderSet& keys);

// `text` with every placeholder whose key is in `resolved` replaced by its
// value; everything else, malformed or unknown placeholders included, is
// copied as it is. Inserted values are not scanned again. Unlike
// collection, a miss retries at the next byte: "{{{A}}" gives "{" and A's
// value.
base::SecretString substitute(std::string_view text, const ResolvedMap& resolved);

// The secret's name and the sub-field of a key, split at its first ".".
struct KeyParts {
  std::string_view name;
  std::string_view field;  // empty: the primary value
};
KeyParts split_key(std::string_view key);

}  // namespace tresk::exec
