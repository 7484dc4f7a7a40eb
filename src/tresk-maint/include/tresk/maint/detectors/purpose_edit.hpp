#pragma once
// The purpose text left once some pieces are cut out of it: white space runs
// folded, brackets left empty dropped, and separators or a dangling "for",
// "as", "via", "with", "at", "to", "by", "of", "on" or "and" trimmed from the
// ends. Nothing when no letter or digit is left (the purpose is cleared).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

// `cut` may be in any order and may overlap; spans past the end are clipped.
std::optional<std::string> purpose_without(std::string_view purpose, std::span<const Span> cut);

}  // namespace tresk::maint::completeness
