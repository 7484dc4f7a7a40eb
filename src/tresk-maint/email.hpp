#pragma once
// E-mail address recognition shared by the identity detector.

#include <cstddef>
#include <optional>
#include <string_view>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

// Whether the whole of `text` is an address: local part of [A-Za-z0-9._%+-],
// "@", dotted labels of [A-Za-z0-9-] (none empty, none starting or ending in
// "-"), the last of two or more letters.
bool is_email(std::string_view text);

// The first address in `text` bounded by bytes that cannot continue it.
std::optional<Span> find_email(std::string_view text);

}  // namespace tresk::maint::completeness
