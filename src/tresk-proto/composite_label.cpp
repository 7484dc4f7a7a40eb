/*
 * Cuts a project label into candidate names, then accepts all of them or none. Splitting comes
 * first, so a separator inside parentheses also cuts. Each part is then stripped of parenthesised
 * text and checked for a non-filler word, and only the cleaned parts are compared by slug.
 */
#include "tresk/proto/composite_label.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "tresk/base/unicode.hpp"
#include "tresk/proto/project.hpp"

namespace tresk::proto {
namespace {

namespace u = base::unicode;

// Words that say what kind of thing a part is, not which project: "Atlas +
// API" is one project with its API, not two projects.
constexpr std::array<std::string_view, 12> kFillerWords{"io",  "de",  "crm", "api",  "app",  "web",
                                                        "dev", "the", "new", "prod", "test", "portal"};

// Returns at least one part, even for an empty label, so a single part means no separator was
// found.
std::vector<std::string> split_at_separators(std::string_view label) {
  std::vector<std::string> parts;
  std::string current;
  std::size_t pos = 0;
  while (pos < label.size()) {
    bool valid = true;
    const std::size_t start = pos;
    const char32_t c = u::detail::next_scalar(label, pos, valid);
    const std::string_view raw = label.substr(start, pos - start);
    if (c == U'/' || c == U'+' || c == U'&') {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    // The blanks on both sides keep the "y" in "Sky" or a leading "y" from splitting.
    if (c == U'y' && !current.empty() && current.back() == ' ' && pos < label.size() &&
        (label[pos] == ' ' || label[pos] == '\t')) {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.append(raw);
  }
  parts.push_back(std::move(current));
  return parts;
}

// Nested groups are tracked by depth: an unmatched ")" is dropped, and an unclosed "(" drops the
// rest of the part.
std::string without_parentheses(std::string_view part) {
  std::string out;
  int depth = 0;
  u::for_each_scalar(part, [&](char32_t c, std::string_view raw) {
    if (c == U'(') {
      ++depth;
    } else if (c == U')') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out.append(raw);
    }
  });
  return std::string(u::trim(out));
}

// One word outside the filler list is enough: "API Atlas" passes, "web app" does not.
bool has_significant_word(std::string_view part) {
  bool found = false;
  std::string word;
  auto finish = [&] {
    if (word.empty()) return;
    const std::string lower = u::to_lower(word);
    if (std::find(kFillerWords.begin(), kFillerWords.end(), lower) == kFillerWords.end()) found = true;
    word.clear();
  };
  u::for_each_scalar(part, [&](char32_t c, std::string_view raw) {
    if (u::is_alphanumeric(c)) {
      word.append(raw);
    } else {
      finish();
    }
  });
  // A word that runs to the end of the part has no delimiter after it, so it is checked here.
  finish();
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> split_composite_project(std::string_view label) {
  std::vector<std::string> parts = split_at_separators(label);
  if (parts.size() < 2) return std::nullopt;
  std::set<std::string> slugs;
  for (auto& part : parts) {
    part = without_parentheses(part);
    if (part.empty() || !has_significant_word(part)) return std::nullopt;
  }
  for (const auto& part : parts) {
    // "Atlas (old) + Atlas" stops here, as both cleaned parts give one slug.
    if (!slugs.insert(project_slug(part)).second) return std::nullopt;
  }
  return parts;
}

}  // namespace tresk::proto
