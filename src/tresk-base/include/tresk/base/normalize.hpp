#pragma once
// The text rules shared by every record that normalises user input: trimming
// removes leading and trailing Unicode White_Space, lower-casing is the full
// Unicode lower-case mapping, and character limits count Unicode scalar
// values of the trimmed text (before any lower-casing).

#include <cstddef>
#include <string>
#include <string_view>

namespace tresk::base {

// The text without leading and trailing White_Space; views the input.
std::string_view trimmed(std::string_view text);

// Full Unicode lower-case mapping (may change the length).
std::string lowercased(std::string_view text);

// trimmed, then lowercased: the identity form of usage keys, party ids,
// link labels and project ids.
std::string trim_lower(std::string_view text);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

// Equal after mapping ASCII letters to lower case; other bytes compare
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tresk::base
