#pragma once
// Byte-level ASCII tests: the detectors match ASCII forms only, so bytes of
// other scripts are never letters or digits here.

#include <cstddef>
#include <string>
#include <string_view>

namespace tresk::maint::completeness::ascii {

constexpr bool digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool alnum(char c) { return digit(c) || alpha(c); }
constexpr bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `word` occurs in `text` at a word start (ASCII, any case).
inline bool contains_word(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if ((i == 0 || !alnum(text[i - 1])) && iequals(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Upper case, with "-" and "." read as "_": the form secret names are compared in.
inline std::string name_key(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

}  // namespace tresk::maint::completeness::ascii
