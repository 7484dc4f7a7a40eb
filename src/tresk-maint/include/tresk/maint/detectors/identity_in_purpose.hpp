#pragma once
// identity_in_purpose: the account a login belongs to written into the
// purpose text instead of the `username` field, where fill, templates and
// `{{NAME.username}}` can use it.
//
// Rule. Only secrets of kind login, password, database or generic, and only
// when the secret has neither a `username` nor an `email` field (an identity
// already stored makes the mention plain description). In the purpose text,
// the first of:
//  1. a label — "username", "user name", "user", "login", "email" or
//     "e-mail" (any ASCII case, at a word start) — then ":" or "=", then one
//     token (no white space, quotes or , ; ) ]). The token must be an e-mail
//     address, or a handle of 2 to 64 of [A-Za-z0-9._+-] that ends its clause:
//     nothing but white space follows it before the end of the text, one of
//     , ; ) ] | or a sentence's final full stop. "login: see notes" is no
//     identity, "user: {{DB_USER}}" neither. Confidence high.
//  2. an e-mail address (local part of [A-Za-z0-9._%+-], a domain of dotted
//     labels, a final label of two or more letters) anywhere. Confidence high
//     for login, password and database, low for generic, where the address
//     may be a recipient rather than the account.
// The span is the identity alone; the purpose loses the label with it. A
// generic or password secret that gains a `username` becomes a login.

#include <optional>
#include <string>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

struct IdentityHit {
  Span identity;  // the text to store in the field
  Span removed;   // what leaves the purpose: the identity and its label
  std::string field;
  Confidence confidence = Confidence::High;
  std::optional<proto::SecretKind> retype_to;
};

std::optional<IdentityHit> find_identity_in_purpose(const proto::SecretMeta& meta);

}  // namespace tresk::maint::completeness
