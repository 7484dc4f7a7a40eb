#include "tresk/base/normalize.hpp"

#include "tresk/base/unicode.hpp"

namespace tresk::base {

std::string_view trimmed(std::string_view text) { return unicode::trim(text); }

std::string lowercased(std::string_view text) { return unicode::to_lower(text); }

std::string trim_lower(std::string_view text) { return unicode::to_lower(unicode::trim(text)); }

std::size_t char_count(std::string_view text) {
  // Most counted text is ASCII (names, table cells): one character a byte,
  // found a word at a time instead of decoding each byte.
  return unicode::is_ascii(text) ? text.size() : unicode::scalar_count(text);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace tresk::base
