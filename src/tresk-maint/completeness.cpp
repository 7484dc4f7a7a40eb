/*
 * Turns secrets' metadata into a list of findings, each with a confidence, a readable detail and a
 * repair. scan looks for orphan pairs across the whole input once, then walks the secrets and runs
 * the other detectors on each one that is not deleted. Earlier results steer later ones: an
 * identity hit hides overlapping personal data and may silence the kind check, and fields that
 * another finding would supply are not reported as gaps. Details give byte positions and field
 * names instead of the text that was found.
 */
#include "tresk/maint/completeness.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tresk/base/json_record.hpp"
#include "tresk/maint/detectors/identity_in_purpose.hpp"
#include "tresk/maint/detectors/kind_mismatch.hpp"
#include "tresk/maint/detectors/orphan_pair.hpp"
#include "tresk/maint/detectors/pii_in_purpose.hpp"
#include "tresk/maint/detectors/purpose_edit.hpp"
#include "tresk/maint/detectors/template_gap.hpp"

namespace tresk::maint::completeness {
namespace {

using proto::SecretKind;

std::string_view kind_slug(SecretKind k) { return base::json::enum_name(k); }

std::string_view pii_words(PiiKind k) {
  switch (k) {
    case PiiKind::CardNumber:
      return "a payment card number";
    case PiiKind::SocialSecurityNumber:
      return "a social security number";
    case PiiKind::PhoneNumber:
      return "a phone number";
  }
  // Reached only for a value outside the cases above; with no default label, a compiler can warn
  // when a new kind is not handled.
  return "personal data";
}

std::string_view article_kind(SecretKind k) {
  switch (k) {
    case SecretKind::ApiKey:
      return "an api_key";
    case SecretKind::Identity:
      return "an identity";
    case SecretKind::Env:
      return "an env";
    // Empty means that the plain "a" is right, and a_kind then builds the phrase from the slug.
    default:
      return "";
  }
}

std::string a_kind(SecretKind k) {
  if (auto a = article_kind(k); !a.empty()) return std::string(a);
  return fmt::format("a {}", kind_slug(k));
}

// What the detectors found in one secret's purpose, collected before any finding is built, because
// each repair's text depends on all the sure hits. The spans are byte offsets into the unedited
// purpose.
struct SecretScan {
  std::optional<IdentityHit> identity;
  std::vector<PiiHit> pii;
  std::vector<Span> sure_cuts;
};

// Every place the text of `span` occurs in `purpose`: a number written
// twice is cut twice, also where a copy runs into other digits.
std::vector<Span> every_copy(std::string_view purpose, Span span) {
  std::vector<Span> out;
  const auto text = purpose.substr(span.start, span.end - span.start);
  // The search resumes one byte after the last match, not behind it, so overlapping copies are
  // found as well: "11" in "111" gives 0-2 and 1-3.
  for (auto at = purpose.find(text); at != std::string_view::npos; at = purpose.find(text, at + 1)) {
    out.push_back({at, at + text.size()});
  }
  return out;
}

// The purpose as it should read after one repair. A high-confidence repair gets the shared sure
// cuts, which already contain its own span; a low one gets those plus every copy of its own text.
// With a sure card number and a doubtful phone number, the card's repair keeps the phone, and the
// phone's repair removes both. The purpose must be set, since it is dereferenced here.
std::optional<std::string> after_cuts(const proto::SecretMeta& meta, const SecretScan& s, Confidence confidence,
                                      Span own) {
  std::vector<Span> cuts = s.sure_cuts;
  if (confidence == Confidence::Low) {
    for (const auto& copy : every_copy(*meta.purpose, own)) cuts.push_back(copy);
  }
  return purpose_without(*meta.purpose, cuts);
}

}  // namespace

std::string_view detector_name(Detector d) {
  switch (d) {
    case Detector::IdentityInPurpose:
      return "identity_in_purpose";
    case Detector::PiiInPurpose:
      return "pii_in_purpose";
    case Detector::OrphanPair:
      return "orphan_pair";
    case Detector::KindMismatch:
      return "kind_mismatch";
    case Detector::TemplateGap:
      return "template_gap";
  }
  return "";
}

std::string_view confidence_name(Confidence c) { return c == Confidence::High ? "high" : "low"; }

std::string_view fix_name(const Fix& fix) {
  // Looked up by the position of the alternative in the Fix variant, so the names must keep that
  // order, and a new alternative needs its name at the same place.
  static constexpr std::array<std::string_view, 5> kNames{"extract_identity", "merge_into", "redact_purpose",
                                                          "retype", "collect_field"};
  return kNames[fix.index()];
}

std::vector<Finding> scan(std::span<const proto::SecretMeta> secrets) {
  // Pairs refer to secrets by index into this same span, so they are found once for the whole
  // input rather than per secret.
  const auto pairs = find_orphan_pairs(secrets);
  std::vector<Finding> findings;
  for (std::size_t index = 0; index < secrets.size(); ++index) {
    const auto& meta = secrets[index];
    // Skipped inside the loop, not filtered out beforehand, because the indexes in pairs must keep
    // matching.
    if (meta.deleted_at) continue;

    // The purpose repairs of one secret all leave one text, so applying
    // them in any order ends in the same place.
    SecretScan s;
    s.identity = find_identity_in_purpose(meta);
    if (meta.purpose) {
      for (const auto& hit : find_pii_in_purpose(*meta.purpose)) {
        // Two half-open spans overlap when each starts before the other ends; spans that merely
        // touch do not. The identity wins whatever its confidence, so one piece of text is not
        // reported twice.
        if (s.identity && hit.span.start < s.identity->removed.end && s.identity->removed.start < hit.span.end) {
          continue;
        }
        s.pii.push_back(hit);
      }
      // The high-confidence cuts are made together; a low one adds only
      // its own, so applying the sure repairs never drops a doubtful piece.
      for (const auto& hit : s.pii) {
        if (hit.confidence != Confidence::High) continue;
        for (const auto& copy : every_copy(*meta.purpose, hit.span)) s.sure_cuts.push_back(copy);
      }
      // Only this one span is cut, whereas a sure number is cut at every copy.
      if (s.identity && s.identity->confidence == Confidence::High) s.sure_cuts.push_back(s.identity->removed);
    }
    std::vector<std::string> supplied;  // fields some finding already brings
    if (s.identity) {
      const auto& id = *s.identity;
      std::string detail = fmt::format(
          "the purpose names the account identity (bytes {}-{}); keep it in the `{}` field", id.identity.start,
          id.identity.end, id.field);
      // The retype travels inside the identity repair, which is why the separate kind finding is
      // suppressed further down.
      if (id.retype_to) detail += fmt::format(" and make the secret {}", a_kind(*id.retype_to));
      findings.push_back({meta.name, Detector::IdentityInPurpose, id.confidence, std::move(detail),
                          ExtractIdentity{id.field, id.identity, after_cuts(meta, s, id.confidence, id.removed),
                                          id.retype_to}});
      // Counts as supplied even at low confidence, so the same field is not also asked for as a
      // template gap.
      supplied.push_back(id.field);
    }
    for (const auto& hit : s.pii) {
      findings.push_back({meta.name, Detector::PiiInPurpose, hit.confidence,
                          fmt::format("the purpose holds what looks like {} (bytes {}-{}); purposes are shown to "
                                      "agents and synced, so it should not be there",
                                      pii_words(hit.kind), hit.span.start, hit.span.end),
                          RedactPurpose{hit.span, after_cuts(meta, s, hit.confidence, hit.span)}});
    }
    for (const auto& pair : pairs) {
      // The finding is reported under the orphan, while its fix names the target that should
      // receive the field.
      if (pair.orphan != index) continue;
      const auto& target = secrets[pair.target].name;
      findings.push_back({meta.name, Detector::OrphanPair, Confidence::High,
                          fmt::format("holds the `{}` of {}; keep it as that secret's `{}` field (this secret stays "
                                      "until nothing uses it)",
                                      pair.field, target, pair.field),
                          MergeInto{target, pair.field, pair.field_kind}});
    }
    for (const auto& pair : pairs) {
      // The other side of a pair: this secret will receive the field. With DB_USER paired to
      // DB_PASSWORD, the latter is asked for `host` but not for `username`.
      if (pair.target == index) supplied.push_back(pair.field);
    }
    // An identity finding that already changes the kind would otherwise be followed by a second,
    // possibly different, retype.
    if (!(s.identity && s.identity->retype_to)) {
      if (auto hint = find_kind_mismatch(meta)) {
        std::string detail = hint->from_fields
                                 ? fmt::format("a {} with a username or email field is {}", kind_slug(meta.kind),
                                               a_kind(hint->to))
                                 : fmt::format("kind generic, but the name suggests {}", a_kind(hint->to));
        findings.push_back({meta.name, Detector::KindMismatch, hint->confidence, std::move(detail),
                            Retype{hint->to}});
      }
    }
    // Gaps follow the secret's current kind, not the kind that a retype above would give it.
    for (const auto* gap : find_template_gaps(meta)) {
      if (std::find(supplied.begin(), supplied.end(), gap->slug) != supplied.end()) continue;
      findings.push_back({meta.name, Detector::TemplateGap, Confidence::High,
                          fmt::format("{} needs the `{}` field ({}); only you can supply it", a_kind(meta.kind),
                                      gap->slug, gap->label),
                          CollectField{std::string(gap->slug), gap->kind, std::string(gap->label)}});
    }
  }
  return findings;
}

}  // namespace tresk::maint::completeness
