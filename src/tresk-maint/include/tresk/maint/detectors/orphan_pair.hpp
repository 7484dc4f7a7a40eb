#pragma once
// orphan_pair: the identity half of a credential kept as a secret of its own
// next to the secret half (DB_USER beside DB_PASSWORD), where it belongs in a
// field of the secret half so both travel, rotate and fill together.
//
// Rule. Names are compared in ASCII upper case with "-" and "." read as "_".
// A name STEM_ID pairs with STEM_SECRET (same non-empty STEM) when ID and
// SECRET come from one row:
//   USERNAME, USER, LOGIN, EMAIL  ↔ PASSWORD, PASS, PASSWD, PWD,  → `username`
//                                   API_TOKEN, TOKEN
//   ACCESS_KEY_ID                 ↔ SECRET_ACCESS_KEY, SECRET_KEY → `access_key_id`
//   CLIENT_ID                     ↔ CLIENT_SECRET               → `client_id`
//   APP_ID                        ↔ APP_SECRET                  → `app_id`
// Both must be live; the identity half must have no fields of its own; the
// secret half must not have the field yet; and the pairing must be the only
// one for both (DB_USER and DB_USERNAME beside DB_PASSWORD is ambiguous and
// reported by nobody). Confidence high. The repair copies the value and
// keeps the identity half, so `{{DB_USER}}` in existing commands still works.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

struct OrphanPair {
  std::size_t orphan = 0;  // indexes into the scanned list
  std::size_t target = 0;
  std::string field;
  proto::FieldKind field_kind = proto::FieldKind::Text;
};

// In the order of the orphans in `secrets`.
std::vector<OrphanPair> find_orphan_pairs(std::span<const proto::SecretMeta> secrets);

}  // namespace tresk::maint::completeness
