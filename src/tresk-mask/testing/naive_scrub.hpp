#pragma once
// The obvious leftmost-longest replacement, for checking the automaton: at
// each position, the longest pattern that starts there (the first listed
// among equal ones), else the byte itself.

#include <span>
#include <string>
#include <string_view>

#include "tresk/mask/matcher.hpp"

namespace tresk::mask::testing {

inline std::string naive_scrub(std::string_view text, std::span<const Pattern> patterns) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const Pattern* best = nullptr;
    for (const auto& p : patterns) {
      const std::string_view bytes = base::as_view(p.bytes);
      if (bytes.empty() || (best && bytes.size() <= best->bytes.size())) continue;
      if (text.substr(i).starts_with(bytes)) best = &p;
    }
    if (best) {
      out += marker(best->name);
      i += best->bytes.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace tresk::mask::testing
