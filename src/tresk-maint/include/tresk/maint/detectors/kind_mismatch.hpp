#pragma once
// kind_mismatch: a secret whose kind does not fit what it holds, so the
// wrong template, strength check and fill rules apply to it.
//
// Rule, first that applies:
//  1. kind generic or password with a `username` or `email` field: a login
//     (the kind `tresk add` would have given it). Confidence high.
//  2. kind generic — the kind nobody chose — and the name (ASCII upper case,
//     "-" and "." read as "_") is ID_RSA, ID_ED25519 or ID_ECDSA or ends in
//     _SSH_KEY or _SSH_PRIVATE_KEY: ssh_key; is API_KEY or ends in _API_KEY or
//     _APIKEY: api_key; is TOKEN or ends in _TOKEN: token; is PASSWORD or ends
//     in _PASSWORD or _PASSWD: password. Confidence low: a name is a hint.
// A kind someone chose (anything but generic) is never second-guessed from
// the name.

#include <optional>
#include <string_view>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

struct KindHint {
  proto::SecretKind to = proto::SecretKind::Generic;
  Confidence confidence = Confidence::High;
  bool from_fields = false;  // rule 1
};

std::optional<KindHint> find_kind_mismatch(const proto::SecretMeta& meta);

}  // namespace tresk::maint::completeness
