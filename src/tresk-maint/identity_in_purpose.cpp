/*
 * Finds an account name or e-mail address written into a secret's purpose text and proposes moving
 * it to a username field. find_identity_in_purpose first rules out secrets by kind and existing
 * fields, then tries find_labelled, which needs a form such as "user: bob", and only then looks
 * for a bare address with find_email. The result carries byte offsets into the purpose, not the
 * text found.
 */
#include "tresk/maint/detectors/identity_in_purpose.hpp"

#include <array>
#include <string>

#include "ascii.hpp"
#include "email.hpp"
#include "tresk/proto/templates.hpp"

namespace tresk::maint::completeness {
namespace {

using proto::SecretKind;

// Longest first, so "username" is not read as "user" followed by "name".
constexpr std::array<std::string_view, 6> kLabels{"user name", "username", "e-mail", "email", "login", "user"};

bool handle_char(char c) { return ascii::alnum(c) || c == '.' || c == '_' || c == '+' || c == '-' || c == '@'; }
bool token_stop(char c) {
  return ascii::space(c) || c == ',' || c == ';' || c == ')' || c == ']' || c == '"' || c == '\'' || c == '`';
}

// Whether the handle ending at `end` closes its clause.
bool ends_clause(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && ascii::space(text[i])) ++i;
  if (i == text.size()) return true;
  const char c = text[i];
  return c == ',' || c == ';' || c == ')' || c == ']' || c == '|';
}

bool has_identity_field(const proto::SecretMeta& meta) {
  for (const auto& f : meta.fields) {
    if (f.name == "username" || f.name == "email") return true;
  }
  return false;
}

// `removed` also covers the label. For "user: bob, admin" the identity is bytes 6 to 9 and the
// removed part 0 to 9, ends excluded.
struct Labelled {
  Span identity;
  Span removed;
};

std::optional<Labelled> find_labelled(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A label must start a word, so "superuser: x" does not match at "user".
    if (i > 0 && ascii::alnum(text[i - 1])) continue;
    for (auto label : kLabels) {
      if (i + label.size() > text.size() || !ascii::iequals(text.substr(i, label.size()), label)) continue;
      std::size_t j = i + label.size();
      if (j < text.size() && ascii::alnum(text[j])) break;  // "usernames", "users"
      while (j < text.size() && ascii::space(text[j])) ++j;
      if (j == text.size() || (text[j] != ':' && text[j] != '=')) break;
      ++j;
      while (j < text.size() && ascii::space(text[j])) ++j;
      std::size_t end = j;
      while (end < text.size() && !token_stop(text[end])) ++end;
      // A sentence's final full stop belongs to the sentence.
      std::size_t token_end = end;
      while (token_end > j && text[token_end - 1] == '.') --token_end;
      const auto token = text.substr(j, token_end - j);
      if (token.empty()) break;
      bool identity = is_email(token);
      // A token that is no address needs stricter proof: 2 to 64 handle characters, at least one
      // letter or digit, and the end of its clause. "user: bob, admin" passes, while "user: bob
      // can log in" does not, because a word follows.
      if (!identity && token.size() >= 2 && token.size() <= 64) {
        identity = true;
        bool any_alnum = false;
        for (char c : token) {
          if (!handle_char(c) || c == '@') identity = false;
          any_alnum = any_alnum || ascii::alnum(c);
        }
        identity = identity && any_alnum && ends_clause(text, end);
      }
      if (identity) return Labelled{{j, token_end}, {i, token_end}};
      // Once a label has matched here, shorter ones are not tried; the scan moves on to the next
      // position.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<IdentityHit> find_identity_in_purpose(const proto::SecretMeta& meta) {
  if (!meta.purpose || has_identity_field(meta)) return std::nullopt;
  const SecretKind kind = meta.kind;
  if (kind != SecretKind::Login && kind != SecretKind::Password && kind != SecretKind::Database &&
      kind != SecretKind::Generic) {
    return std::nullopt;
  }
  const std::string_view text = *meta.purpose;
  IdentityHit hit;
  hit.field = "username";
  const std::array<std::string, 1> slugs{hit.field};
  // retype_to stays unset when a username field would not change the kind.
  if (auto promoted = proto::templates::promote_kind(kind, slugs); promoted != kind) hit.retype_to = promoted;
  if (auto labelled = find_labelled(text)) {
    hit.identity = labelled->identity;
    hit.removed = labelled->removed;
    hit.confidence = Confidence::High;
    return hit;
  }
  if (auto email = find_email(text)) {
    hit.identity = *email;
    hit.removed = *email;
    // Without a label, an address in a Generic secret may be there for another reason, so it is
    // only a hint.
    hit.confidence = kind == SecretKind::Generic ? Confidence::Low : Confidence::High;
    return hit;
  }
  return std::nullopt;
}

}  // namespace tresk::maint::completeness
