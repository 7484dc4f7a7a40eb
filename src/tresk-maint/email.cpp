/*
 * Recognises e-mail addresses by scanning string views byte by byte, with no state kept between
 * calls. find_email goes from one '@' to the next, grows a candidate to both sides and passes it
 * to is_email, which checks the local part itself and leaves the rest to valid_domain.
 */
#include "email.hpp"

#include "ascii.hpp"

namespace tresk::maint::completeness {
namespace {

bool local_char(char c) { return ascii::alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool domain_char(char c) { return ascii::alnum(c) || c == '-' || c == '.'; }

bool valid_domain(std::string_view d) {
  if (d.empty()) return false;
  std::size_t labels = 0;
  std::string_view last;
  while (true) {
    const auto dot = d.find('.');
    // With no dot left, find gives npos and the label is all that remains. "x." leaves an empty
    // last label and is refused.
    const auto label = d.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!ascii::alnum(c) && c != '-') return false;
    }
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    d.remove_prefix(dot + 1);
  }
  if (labels < 2 || last.size() < 2) return false;
  for (char c : last) {
    if (!ascii::alpha(c)) return false;
  }
  return true;
}

}  // namespace

bool is_email(std::string_view text) {
  const auto at = text.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  const auto local = text.substr(0, at);
  for (char c : local) {
    if (!local_char(c)) return false;
  }
  if (local.front() == '.' || local.back() == '.') return false;
  return valid_domain(text.substr(at + 1));
}

std::optional<Span> find_email(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t start = at;
    while (start > 0 && local_char(text[start - 1])) --start;
    while (start < at && text[start] == '.') ++start;
    std::size_t end = at + 1;
    while (end < text.size() && domain_char(text[end])) ++end;
    // A sentence's full stop or a trailing hyphen is not part of the domain.
    while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
    if (start == at) continue;
    if (is_email(text.substr(start, end - start))) return Span{start, end};
  }
  return std::nullopt;
}

}  // namespace tresk::maint::completeness
