#pragma once
// The secrets completeness scan: reads secrets' metadata and reports the ones
// stored badly — an account identity or personal data left in the purpose
// text, the two halves of one credential kept as two secrets, a kind that does
// not fit, a field the kind requires missing. It never sees a value, sends
// nothing and changes nothing; `tresk doctor --secrets`, `tresk tidy` and the
// MCP health tool all run this one scan.
//
// Every detector is conservative: a finding must be right, so each rule
// matches only a narrow, explicit form and misses the rest. Each detector's
// rule is written in its own header under detectors/.
//
// Offsets (`Span`) are byte offsets into the purpose text as the scan read it;
// a repair checks that the purpose is still that text before using them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tresk/proto/enums.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::maint::completeness {

enum class Detector : std::uint8_t { IdentityInPurpose, PiiInPurpose, OrphanPair, KindMismatch, TemplateGap };
// "identity_in_purpose", "pii_in_purpose", "orphan_pair", "kind_mismatch", "template_gap"
std::string_view detector_name(Detector d);

// High: the rule's form is explicit and the repair can be applied as is.
// Low: a hint worth a look; `tidy --fix` leaves it to the user.
enum class Confidence : std::uint8_t { High, Low };
std::string_view confidence_name(Confidence c);  // "high", "low"

struct Span {
  std::size_t start = 0;  // first byte
  std::size_t end = 0;    // one past the last byte
  friend bool operator==(const Span&, const Span&) = default;
};

// Move the identity at `span` of the purpose into the field `field`, leave
// the purpose as `purpose_after` (absent: clear it) and retype the secret
// when `retype_to` is set.
struct ExtractIdentity {
  std::string field;
  Span span;
  std::optional<std::string> purpose_after;
  std::optional<proto::SecretKind> retype_to;
  friend bool operator==(const ExtractIdentity&, const ExtractIdentity&) = default;
};
// Store this secret's value as field `field` of `target`.
struct MergeInto {
  std::string target;
  std::string field;
  proto::FieldKind field_kind = proto::FieldKind::Text;
  friend bool operator==(const MergeInto&, const MergeInto&) = default;
};
// Drop the text at `span` from the purpose, leaving `purpose_after`.
struct RedactPurpose {
  Span span;
  std::optional<std::string> purpose_after;
  friend bool operator==(const RedactPurpose&, const RedactPurpose&) = default;
};
struct Retype {
  proto::SecretKind to = proto::SecretKind::Generic;
  friend bool operator==(const Retype&, const Retype&) = default;
};
// A value only the user can type.
struct CollectField {
  std::string field;
  proto::FieldKind field_kind = proto::FieldKind::Text;
  std::string label;
  friend bool operator==(const CollectField&, const CollectField&) = default;
};

using Fix = std::variant<ExtractIdentity, MergeInto, RedactPurpose, Retype, CollectField>;
// "extract_identity", "merge_into", "redact_purpose", "retype", "collect_field"
std::string_view fix_name(const Fix& fix);

struct Finding {
  std::string secret;
  Detector detector = Detector::TemplateGap;
  Confidence confidence = Confidence::High;
  // Says what was found and where, never the text found: the purpose may be
  // shown to an agent, a repeated phone number must not be.
  std::string detail;
  Fix fix;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Findings in scan order: secrets in the order given (trashed ones skipped),
// and for each secret the detectors in the order of `Detector`, each
// detector's findings in text or template order. Where one finding's repair
// supplies what another would ask for (an extracted username, a merged
// field), only the first is reported.
std::vector<Finding> scan(std::span<const proto::SecretMeta> secrets);

}  // namespace tresk::maint::completeness
