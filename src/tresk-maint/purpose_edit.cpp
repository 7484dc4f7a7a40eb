#include "tresk/maint/detectors/purpose_edit.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ascii.hpp"

namespace tresk::maint::completeness {
namespace {

constexpr std::array<std::string_view, 11> kConnectors{"for", "as", "via", "with", "at", "to",
                                                       "by",  "of", "on",  "and",  "is"};

bool separator(char c) {
  return c == ',' || c == ';' || c == ':' || c == '|' || c == '/' || c == '-' || c == '=' || c == '.';
}

std::string fold_spaces(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (ascii::space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// "()", "( )", "[]" left behind, a space before a comma or a closing
// bracket, and two separators where a cut piece stood between them.
bool drop_empty_brackets(std::string& s) {
  bool changed = false;
  for (auto pair : {std::string_view("()"), std::string_view("( )"), std::string_view("[]"),
                    std::string_view("[ ]"), std::string_view(" ,"), std::string_view(" )"),
                    std::string_view("( "), std::string_view(",,"), std::string_view(";;"),
                    std::string_view(",;"), std::string_view(";,")}) {
    for (auto at = s.find(pair); at != std::string::npos; at = s.find(pair)) {
      if (pair == " ," || pair == " )" || pair == ",," || pair == ";;" || pair == ",;" || pair == ";,") {
        s.erase(at, 1);
      } else if (pair == "( ") {
        s.erase(at + 1, 1);
      } else {
        s.erase(at, pair.size());
      }
      changed = true;
    }
  }
  return changed;
}

bool trim_ends(std::string& s) {
  const auto before = s.size();
  while (!s.empty() && (ascii::space(s.back()) || separator(s.back()))) s.pop_back();
  std::size_t lead = 0;
  while (lead < s.size() && (ascii::space(s[lead]) || separator(s[lead]))) ++lead;
  s.erase(0, lead);
  // A trailing connector word whose object was cut out.
  const auto space = s.rfind(' ');
  if (space != std::string::npos) {
    const auto last = std::string_view(s).substr(space + 1);
    for (auto word : kConnectors) {
      if (ascii::iequals(last, word)) {
        s.erase(space);
        break;
      }
    }
  }
  return s.size() != before;
}

}  // namespace

std::optional<std::string> purpose_without(std::string_view purpose, std::span<const Span> cut) {
  std::vector<bool> drop(purpose.size(), false);
  for (const auto& span : cut) {
    for (std::size_t i = span.start; i < std::min(span.end, purpose.size()); ++i) drop[i] = true;
  }
  std::string kept;
  for (std::size_t i = 0; i < purpose.size(); ++i) {
    // A cut piece leaves a space, so the words on both sides stay apart.
    if (drop[i]) {
      if (i == 0 || !drop[i - 1]) kept.push_back(' ');
      continue;
    }
    kept.push_back(purpose[i]);
  }
  std::string s = fold_spaces(kept);
  // Both run every round: a dropped bracket can leave ends to trim and back.
  for (;;) {
    const bool dropped = drop_empty_brackets(s);
    const bool trimmed = trim_ends(s);
    if (!dropped && !trimmed) break;
    s = fold_spaces(s);
  }
  if (std::none_of(s.begin(), s.end(), [](char c) { return ascii::alnum(c) || static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  return s;
}

}  // namespace tresk::maint::completeness
