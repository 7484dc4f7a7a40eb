/*
 * Finds {{KEY}} placeholders in text and replaces them with values. collect_placeholders gathers
 * the valid keys, a caller resolves them into a map, and substitute looks up the text between the
 * braces in that map. Both take the first "}}" after an opening as its close.
 */
#include "tresk/exec/placeholders.hpp"

namespace tresk::exec {
namespace {

// The ASCII ranges are spelled out, so the locale has no say and bytes of multibyte characters are
// refused.
bool is_key_part(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_placeholder_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return is_key_part(key);
  // A second dot stays in the right-hand part and fails there: "A.B.C" splits into "A" and "B.C".
  return is_key_part(key.substr(0, dot)) && is_key_part(key.substr(dot + 1));
}

void collect_placeholders(std::string_view text, PlaceholderSet& keys) {
  std::size_t i = 0;
  // The shortest span, "{{}}", has four characters; i never passes the end, so the subtraction
  // cannot wrap.
  while (text.size() - i >= 4) {
    if (text[i] != '{' || text[i + 1] != '{') {
      ++i;
      continue;
    }
    const std::size_t close = text.find("}}", i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::string_view candidate = text.substr(i + 2, close - (i + 2));
    if (is_placeholder_key(candidate)) keys.emplace(candidate);
    i = close + 2;
  }
}

base::SecretString substitute(std::string_view text, const ResolvedMap& resolved) {
  base::SecretString out;
  out.reserve(text.size());
  if (resolved.empty()) {
    out.append(text);
    return out;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 4 && text[i] == '{' && text[i + 1] == '{') {
      const std::size_t close = text.find("}}", i + 2);
      if (close != std::string_view::npos) {
        auto it = resolved.find(text.substr(i + 2, close - (i + 2)));
        if (it != resolved.end()) {
          out.append(it->second.view());
          // Scanning goes on in the input, not the output, so inserted text is not expanded.
          i = close + 2;
          continue;
        }
      }
    }
    // Without a match only one character is copied, so "{{{A}}" is tried again from its second
    // brace.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

KeyParts split_key(std::string_view key) {
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return {key, {}};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

}  // namespace tresk::exec
