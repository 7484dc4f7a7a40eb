/*
 * Checks a placeholder's name by splitting it at the first dot and testing each part byte by byte.
 */
#include "server/placeholder.hpp"

#include <algorithm>

namespace tresk::daemon::server {

namespace {
// Explicit ranges keep the test independent of the locale.
bool word_ok(std::string_view part) {
  return !part.empty() && std::ranges::all_of(part, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}
}  // namespace

bool placeholder_name_ok(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return word_ok(text);
  // For A.b.c the second part is b.c, whose dot word_ok rejects; A. fails on its empty second
  // part.
  return word_ok(text.substr(0, dot)) && word_ok(text.substr(dot + 1));
}

}  // namespace tresk::daemon::server
