/*
 * Checks that findings become the right requests in the right order, and that stale or finished
 * fixes give errors or empty lists. Apart from the check of the error texts, the tests build
 * metadata, run the real scan on it, pick a finding by its detector and hand it to
 * repair_requests. The context is given as scanned, current and, for merges, target, so passing
 * the same secret twice means nothing changed since the scan.
 */
#include "tresk/maint/repair.hpp"

#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/debug_form.hpp"

namespace tresk::maint {
namespace {

namespace m = proto::ipc::method;
using namespace completeness;
using proto::SecretKind;

proto::SecretMeta secret(std::string name, SecretKind kind, std::optional<std::string> purpose,
                         std::vector<std::string> fields = {}) {
  proto::SecretMeta meta;
  meta.name = std::move(name);
  meta.kind = kind;
  meta.purpose = std::move(purpose);
  for (auto& f : fields) meta.fields.push_back({.name = std::move(f)});
  return meta;
}

// Returns a copy, so callers may pass a temporary list from scan(). ADD_FAILURE does not stop the
// test: a missing finding comes back default-made, and later checks run on that.
Finding finding_of(const std::vector<Finding>& all, Detector d) {
  for (const auto& f : all) {
    if (f.detector == d) return f;
  }
  ADD_FAILURE() << "no " << detector_name(d);
  return {};
}

TEST(Repair, ExtractIdentityStoresTheIdentityBeforeCuttingIt) {
  // The kind is Password so that the extraction also has a retype to make. The word sms is a cue
  // in front of the number, which makes the phone number a sure piece.
  const auto scanned = secret("GH", SecretKind::Password, "GitHub, username: octo, sms +15551234567");
  const auto all = scan(std::span(&scanned, 1));
  const auto extract = finding_of(all, Detector::IdentityInPurpose);
  const auto redact = finding_of(all, Detector::PiiInPurpose);

  auto steps = repair_requests(extract, {&scanned, &scanned});
  ASSERT_TRUE(steps.has_value());
  // Asserted rather than expected, because the lines below index the list.
  ASSERT_EQ(steps->size(), 3u);
  const auto& set = std::get<m::SecretSetField>((*steps)[0]);
  EXPECT_EQ(set.name, "GH");
  EXPECT_EQ(set.field, "username");
  EXPECT_EQ(set.value_b64, base::base64_encode("octo").c_str());
  EXPECT_EQ(set.role, proto::ipc::CallerRole::Cli);
  // Both sure pieces are gone from this text, not just the identity.
  EXPECT_EQ(std::get<m::UpdateBasics>((*steps)[1]).purpose, "GitHub, sms");
  EXPECT_EQ(std::get<m::SecretRetype>((*steps)[2]).kind, SecretKind::Login);

  // After the extraction the redaction has nothing left to do, and the other
  // way round the extraction still stores the identity.
  auto cut = scanned;
  // This is the text both fixes aim for, so neither has a purpose edit left to make.
  cut.purpose = "GitHub, sms";
  auto rest = repair_requests(redact, {&scanned, &cut});
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->empty());
  auto late = repair_requests(extract, {&scanned, &cut});
  ASSERT_TRUE(late.has_value());
  // Two steps instead of three, as the purpose edit drops out. The identity can still be stored
  // because it is read from the scanned purpose.
  ASSERT_EQ(late->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<m::SecretSetField>((*late)[0]));
  EXPECT_TRUE(std::holds_alternative<m::SecretRetype>((*late)[1]));
}

TEST(Repair, RefusesWhatChangedSinceTheScan) {
  const auto scanned = secret("GH", SecretKind::Login, "GitHub, username: octo");
  const auto extract = finding_of(scan(std::span(&scanned, 1)), Detector::IdentityInPurpose);

  // This text is neither what was scanned nor what the fix would leave behind, so the fix cannot
  // tell what it would overwrite.
  auto edited = scanned;
  edited.purpose = "GitHub, username: octo2";
  // The purpose is unchanged here. The error arises because the field is taken while the purpose
  // still holds the identity found by the scan.
  auto filled = scanned;
  filled.fields.push_back({.name = "username"});
  auto trashed = scanned;
  trashed.deleted_at = "2026-01-01T00:00:00Z";
  struct Case {
    const char* what;
    const proto::SecretMeta* current;
    RepairError error;
  };
  const Case cases[] = {
      {"purpose edited", &edited, RepairError::PurposeChanged},
      {"field filled, purpose uncut", &filled, RepairError::PurposeChanged},
      {"deleted", nullptr, RepairError::SecretVanished},
      {"trashed", &trashed, RepairError::SecretVanished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto steps = repair_requests(extract, {&scanned, c.current});
    ASSERT_FALSE(steps.has_value());
    EXPECT_EQ(steps.error(), c.error);
  }
}

TEST(Repair, EachFixFormAsRequests) {
  const auto user = secret("DB_USER", SecretKind::Generic, std::nullopt);
  const auto password = secret("DB_PASSWORD", SecretKind::Password, std::nullopt);
  // Both names have the stem DB, so the first is the identity half and the second the target.
  const std::vector<proto::SecretMeta> pair{user, password};
  const auto merge = finding_of(scan(pair), Detector::OrphanPair);
  auto steps = repair_requests(merge, {&user, &user, &password});
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 1u);
  const auto& req = std::get<m::SecretMergeField>((*steps)[0]);
  EXPECT_EQ(req.source, "DB_USER");
  EXPECT_EQ(req.target, "DB_PASSWORD");
  EXPECT_EQ(req.field, "username");
  EXPECT_FALSE(req.consume);
  // The source is still there; a missing target alone is enough for the error.
  EXPECT_EQ(repair_requests(merge, {&user, &user, nullptr}).error(), RepairError::SecretVanished);
  // The target has gained the field since the scan, so the merge has nothing left to send.
  const auto merged = secret("DB_PASSWORD", SecretKind::Password, std::nullopt, {"username"});
  EXPECT_TRUE(repair_requests(merge, {&user, &user, &merged})->empty());

  // Cutting the card number leaves only empty brackets, which are dropped as well. No text
  // remains, so the request clears the purpose instead of setting one.
  const auto note = secret("N", SecretKind::SecureNote, "(4111 1111 1111 1111)");
  const auto redact = finding_of(scan(std::span(&note, 1)), Detector::PiiInPurpose);
  auto cleared = repair_requests(redact, {&note, &note});
  ASSERT_TRUE(cleared.has_value());
  ASSERT_EQ(cleared->size(), 1u);
  EXPECT_TRUE(std::get<m::UpdateBasics>((*cleared)[0]).clear_purpose);

  const auto login = secret("G", SecretKind::Generic, std::nullopt, {"username"});
  const auto retype = finding_of(scan(std::span(&login, 1)), Detector::KindMismatch);
  // at(0) throws on an empty list, so a missing request fails the test instead of reading past the
  // end.
  EXPECT_EQ(std::get<m::SecretRetype>(repair_requests(retype, {&login, &login})->at(0)).kind, SecretKind::Login);
  const auto retyped = secret("G", SecretKind::Login, std::nullopt, {"username"});
  EXPECT_TRUE(repair_requests(retype, {&login, &retyped})->empty());

  // The template still lacks a required field, and its value cannot be derived from the metadata,
  // so no request can be built.
  const auto card = secret("C", SecretKind::CreditCard, std::nullopt, {"cvv", "expiration"});
  const auto gap = finding_of(scan(std::span(&card, 1)), Detector::TemplateGap);
  EXPECT_EQ(repair_requests(gap, {&card, &card}).error(), RepairError::NeedsHuman);
  EXPECT_FALSE(applied_by_fix(gap));
  EXPECT_TRUE(applied_by_fix(merge));
}

TEST(Repair, SureCutsNeverTakeADoubtfulPiece) {
  // The phone number has no cue, so it is low; the sure extraction leaves it.
  const auto scanned = secret("GH", SecretKind::Login, "GitHub, username: octo, backup +15551234567");
  const auto all = scan(std::span(&scanned, 1));
  const auto extract = finding_of(all, Detector::IdentityInPurpose);
  EXPECT_EQ(std::get<ExtractIdentity>(extract.fix).purpose_after, "GitHub, backup +15551234567");
  const auto redact = finding_of(all, Detector::PiiInPurpose);
  EXPECT_EQ(redact.confidence, Confidence::Low);
  // The doubtful redaction includes the sure cut, so its text has lost both the username and the
  // number.
  EXPECT_EQ(std::get<RedactPurpose>(redact.fix).purpose_after, "GitHub, backup");
  EXPECT_FALSE(applied_by_fix(redact));
}

TEST(Repair, ErrorTexts) {
  EXPECT_EQ(repair_error_text(RepairError::SecretVanished), "secret vanished between scan and fix");
  EXPECT_EQ(repair_error_text(RepairError::PurposeChanged), "purpose changed since the scan — re-run the scan");
  EXPECT_EQ(repair_error_text(RepairError::NeedsHuman), "only you can supply this value");
  // The debug form is the enumerator's name, separate from the text shown to users.
  EXPECT_EQ(base::debug_form(RepairError::PurposeChanged), "PurposeChanged");
}

}  // namespace
}  // namespace tresk::maint
