#pragma once
// Helpers shared by the party, space and project operations of the vault
// (vault_parties.cpp, vault_spaces.cpp, vault_projects.cpp, vault_merge.cpp).

#include <optional>
#include <string>

namespace tresk::vault {

// A stored optional text of a party or project: trimmed of Unicode white
// space at both ends; absent when nothing is left.
std::optional<std::string> norm_entity_opt(std::optional<std::string> value);

// One optional text of a party patch. `clear` wins and removes the field;
// otherwise a given value replaces it through norm_entity_opt (so blanks
// remove it too); otherwise the field is kept.
void apply_party_scalar(std::optional<std::string>& field, std::optional<std::string> value, bool clear);

}  // namespace tresk::vault
