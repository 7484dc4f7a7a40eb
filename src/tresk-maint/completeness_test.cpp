/*
 * Runs scan on small sets of secrets and checks which findings come out, in what order and with
 * which repair. It covers how the detectors act together: suppressed duplicates, fields supplied
 * by another secret, and purpose repairs that end in one text. The names that stand for detectors,
 * confidences and fixes are checked as exact strings.
 */
#include "tresk/maint/completeness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tresk/proto/testing/secret_meta.hpp"

namespace tresk::maint::completeness {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using proto::testing::secret;

// Reduces findings to secret and detector, so that order and number can be compared in one
// assertion before the fixes are examined by index.
std::vector<std::pair<std::string, std::string>> summary(const std::vector<Finding>& findings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : findings) out.emplace_back(f.secret, std::string(detector_name(f.detector)));
  return out;
}

// CARD stores only its cvv, DB_USER is the missing half of DB_PASSWORD, GH holds both an identity
// and a phone number in its purpose, and FINE has nothing to report.
TEST(CompletenessScan, ReportsInSecretThenDetectorOrder) {
  std::vector<proto::SecretMeta> s{
      secret("CARD", SecretKind::CreditCard, "company card, billing phone +1 555 123 4567", {"cvv"}),
      secret("DB_USER", SecretKind::Generic),
      secret("DB_PASSWORD", SecretKind::Database, "prod"),
      secret("GONE", SecretKind::Login, "username: ghost"),
      secret("GH", SecretKind::Password, "GitHub, username: octo, sms +15551234567"),
      secret("FINE", SecretKind::ApiKey, "Stripe live key"),
  };
  // GONE's labelled username would give a finding if the secret were live, so its absence below
  // shows that deleted secrets are skipped.
  s[3].deleted_at = "2026-01-01T00:00:00Z";
  const auto findings = scan(s);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(summary(findings), (std::vector<P>{
                                   {"CARD", "pii_in_purpose"},
                                   {"CARD", "template_gap"},
                                   {"CARD", "template_gap"},
                                   {"DB_USER", "orphan_pair"},
                                   // `username` comes from DB_USER, only `host` is asked for.
                                   {"DB_PASSWORD", "template_gap"},
                                   {"GH", "identity_in_purpose"},
                                   {"GH", "pii_in_purpose"},
                               }));

  // The indexes from here on follow the order just asserted, so a row added to the list above
  // shifts all those behind it.
  const auto& pii = std::get<RedactPurpose>(findings[0].fix);
  // The comma and the word "phone" stay; only the number and the space before it go.
  EXPECT_EQ(pii.purpose_after, "company card, billing phone");
  EXPECT_EQ(findings[0].confidence, Confidence::High);
  EXPECT_EQ(std::get<CollectField>(findings[1].fix), (CollectField{"cardholder", FieldKind::Text, "Cardholder"}));
  EXPECT_EQ(std::get<CollectField>(findings[2].fix).field, "expiration");
  // The repair sits on DB_USER's finding but names DB_PASSWORD, the secret that gets the field.
  EXPECT_EQ(std::get<MergeInto>(findings[3].fix), (MergeInto{"DB_PASSWORD", "username", FieldKind::Text}));
  EXPECT_EQ(std::get<CollectField>(findings[4].fix).field, "host");

  // Both purpose repairs of GH leave the same text, so either may go first;
  // the password becomes a login, and no kind or gap finding repeats that.
  const auto& id = std::get<ExtractIdentity>(findings[5].fix);
  EXPECT_EQ(id.field, "username");
  // The span counts bytes in the purpose as stored, before any cut, so it can be applied to the
  // original text directly.
  EXPECT_EQ(s[4].purpose->substr(id.span.start, id.span.end - id.span.start), "octo");
  EXPECT_EQ(id.retype_to, SecretKind::Login);
  EXPECT_EQ(id.purpose_after, "GitHub, sms");
  EXPECT_EQ(std::get<RedactPurpose>(findings[6].fix).purpose_after, id.purpose_after);

  // The detail says where, never what.
  for (const auto& f : findings) {
    // "555" is part of both phone numbers and "octo" is the username, so a detail that quoted its
    // hit would fail here.
    EXPECT_EQ(f.detail.find("555"), std::string::npos) << f.detail;
    EXPECT_EQ(f.detail.find("octo"), std::string::npos) << f.detail;
  }
}

TEST(CompletenessScan, ARedactionCutsEveryCopyOfTheNumber) {
  // The second copy runs into another digit, so the detector alone would
  // leave it in place.
  const std::vector<proto::SecretMeta> s{
      secret("CARD", SecretKind::SecureNote, "card 4111111111111111, backup of 41111111111111119")};
  // Both copies are cut by matching the text of the sure hit. In the second, the sixteen digits go
  // and the extra 9 remains, which gives "backup of 9".
  const auto findings = scan(s);
  // One finding, not two: the longer run of digits is not a hit of its own.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(std::get<RedactPurpose>(findings[0].fix).purpose_after, "card, backup of 9");
}

// The fix names come from the position in the variant, so default-built fixes are enough to check
// them.
TEST(CompletenessScan, NamesForTheWire) {
  EXPECT_EQ(detector_name(Detector::IdentityInPurpose), "identity_in_purpose");
  EXPECT_EQ(detector_name(Detector::TemplateGap), "template_gap");
  EXPECT_EQ(confidence_name(Confidence::Low), "low");
  EXPECT_EQ(fix_name(Fix{MergeInto{}}), "merge_into");
  EXPECT_EQ(fix_name(Fix{CollectField{}}), "collect_field");
  EXPECT_EQ(fix_name(Fix{RedactPurpose{}}), "redact_purpose");
}

TEST(CompletenessScan, WellStoredSecretsGiveNothing) {
  // Three of these stay silent for different reasons: GH already stores its username, an address
  // in an API key's purpose is not taken as its account, and HOME_WIFI has its ssid and no
  // purpose.
  const std::vector<proto::SecretMeta> s{
      secret("GH", SecretKind::Login, "GitHub for the ops team", {"username", "otp"}),
      secret("OPENAI_API_KEY", SecretKind::ApiKey, "Used by the summariser, ask ops@acme.io"),
      secret("HOME_WIFI", SecretKind::Wifi, {}, {"ssid"}),
      secret("NOTE", SecretKind::SecureNote, "call +1 555 123 4567 to reset"),
  };
  // The note's phone number is personal data all the same.
  const auto findings = scan(s);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].secret, "NOTE");
  EXPECT_EQ(findings[0].detector, Detector::PiiInPurpose);
  // An empty input is valid and gives an empty list.
  EXPECT_TRUE(scan({}).empty());
}

}  // namespace
}  // namespace tresk::maint::completeness
