/*
 * Tests each detector on its own, without the scan that combines them, and then the function that
 * cuts spans out of a purpose. Most tests are tables that set inputs which must be found beside
 * near misses which must not, so a loosened rule shows up as an unexpected hit. Detectors that
 * read a purpose report half-open byte spans, and the tests turn these back into text to compare
 * them. The orphan detector is the exception in needing a whole list, since it matches secrets
 * with each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tresk/maint/detectors/identity_in_purpose.hpp"
#include "tresk/maint/detectors/kind_mismatch.hpp"
#include "tresk/maint/detectors/orphan_pair.hpp"
#include "tresk/maint/detectors/pii_in_purpose.hpp"
#include "tresk/maint/detectors/purpose_edit.hpp"
#include "tresk/maint/detectors/template_gap.hpp"
#include "tresk/proto/testing/secret_meta.hpp"

namespace tresk::maint::completeness {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using proto::testing::secret;

// Spans are half-open byte ranges, so the length is end minus start: {8, 12} gives four bytes.
std::string piece(const std::string& text, Span s) { return text.substr(s.start, s.end - s.start); }

// The rows differ in label spelling, separator, secret kind and what follows the handle; each
// states the text to keep as the identity and the text to cut.
TEST(IdentityInPurpose, FindsLabelledAndBareIdentities) {
  struct Case {
    SecretKind kind;
    std::string purpose;
    std::string identity;  // empty: no finding
    std::string removed;
    // Not looked at in rows that expect no finding; the same goes for retype_to.
    Confidence confidence;
    std::optional<SecretKind> retype_to;
  };
  const std::vector<Case> cases{
      {SecretKind::Login, "GitHub, username: octo-cat", "octo-cat", "username: octo-cat", Confidence::High, {}},
      {SecretKind::Login, "GitHub (User= octo_cat)", "octo_cat", "User= octo_cat", Confidence::High, {}},
      {SecretKind::Password, "Router admin. Login: admin.", "admin", "Login: admin", Confidence::High,
       SecretKind::Login},
      {SecretKind::Database, "prod db, user name : app_rw; read-write", "app_rw", "user name : app_rw",
       Confidence::High, {}},
      {SecretKind::Generic, "E-mail: ops@acme.io for the status page", "ops@acme.io", "E-mail: ops@acme.io",
       Confidence::High, SecretKind::Login},
      {SecretKind::Login, "Stripe dashboard (billing@acme.co.uk).", "billing@acme.co.uk", "billing@acme.co.uk",
       Confidence::High, {}},
      {SecretKind::Generic, "SMTP relay, alerts go to noc@acme.io", "noc@acme.io", "noc@acme.io", Confidence::Low,
       SecretKind::Login},
      // Not an identity: a handle that does not end its clause, a
      // placeholder, a plural label, no label at all, a bare word.
      {SecretKind::Login, "login: see notes", "", "", Confidence::High, {}},
      {SecretKind::Login, "user: {{DB_USER}}", "", "", Confidence::High, {}},
      {SecretKind::Login, "users: alice", "", "", Confidence::High, {}},
      {SecretKind::Login, "the admin login for staging", "", "", Confidence::High, {}},
      {SecretKind::Login, "user: x", "", "", Confidence::High, {}},
      {SecretKind::Login, "mail me at bob@localhost", "", "", Confidence::High, {}},
      {SecretKind::Login, "superuser:root", "", "", Confidence::High, {}},
      // Kinds where an address is not the account.
      {SecretKind::ApiKey, "Stripe key, owner: billing@acme.io", "", "", Confidence::High, {}},
      {SecretKind::Token, "username: ci-bot", "", "", Confidence::High, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    auto hit = find_identity_in_purpose(secret("S", c.kind, c.purpose));
    // Checked before the ASSERT below, which would end the whole test at the first row without a
    // hit.
    if (c.identity.empty()) {
      EXPECT_FALSE(hit.has_value());
      continue;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(piece(c.purpose, hit->identity), c.identity);
    // The cut is wider than the identity when there is a label: "username: octo-cat" is removed
    // but only "octo-cat" is kept. For a bare address the two are equal.
    EXPECT_EQ(piece(c.purpose, hit->removed), c.removed);
    // The field is "username" even where the text was labelled as an e-mail or is an address.
    EXPECT_EQ(hit->field, "username");
    EXPECT_EQ(hit->confidence, c.confidence);
    EXPECT_EQ(hit->retype_to, c.retype_to);
  }
}

// Either a username or an email field counts as a stored identity and silences the detector,
// whatever the purpose says. The last line is the counter-check: an unrelated field such as url
// does not.
TEST(IdentityInPurpose, AStoredIdentityOrNoPurposeIsNoFinding) {
  EXPECT_FALSE(find_identity_in_purpose(secret("S", SecretKind::Login, "username: bob", {"username"})));
  EXPECT_FALSE(find_identity_in_purpose(secret("S", SecretKind::Login, "bob@acme.io", {"email"})));
  EXPECT_FALSE(find_identity_in_purpose(secret("S", SecretKind::Login)));
  EXPECT_TRUE(find_identity_in_purpose(secret("S", SecretKind::Login, "username: bob", {"url"})));
}

TEST(PiiInPurpose, FindsCardsSocialSecurityAndPhoneNumbers) {
  struct Case {
    std::string purpose;
    std::vector<std::pair<std::string, Confidence>> hits;
  };
  // Confidence depends on the words around the number. The same digits are sure after "ssn" and
  // doubtful after "part", and the word "phone" before the first number does not make the later
  // +44 number sure. Separators inside a number belong to the span, while the full stop after a
  // card number does not.
  const std::vector<Case> cases{
      {"corporate card 4111 1111 1111 1111 for AWS", {{"4111 1111 1111 1111", Confidence::High}}},
      {"amex 3782-822463-10005", {{"3782-822463-10005", Confidence::High}}},
      {"card 5555555555554444.", {{"5555555555554444", Confidence::High}}},
      {"ssn 078-05-1120 on file", {{"078-05-1120", Confidence::High}}},
      {"part 078-05-1120", {{"078-05-1120", Confidence::Low}}},
      {"2FA phone +1 (555) 123-4567, backup +44 20 7946 0958",
       {{"+1 (555) 123-4567", Confidence::High}, {"+44 20 7946 0958", Confidence::Low}}},
      {"sms to +491701234567", {{"+491701234567", Confidence::High}}},
      // Not personal data: a failed Luhn check, a number no network issues,
      // numbers run together, ids, dates, versions, a bare "+" sum.
      {"card 4111 1111 1111 1112", {}},
      {"order 1234567890123456", {}},
      {"account 4111111111111111111111", {}},
      {"AWS account 123456789012", {}},
      {"rotated 2024-01-15, v1.2.3", {}},
      {"ssn 666-12-3456, 900-12-3456, 123-00-4567, 123-45-0000", {}},
      {"id 123-45-6789-1", {}},
      {"x+15551234567", {}},
      {"+0 555 123 4567", {}},
      {"+1 555", {}},
      {"2+2=4", {}},
  };
  // The failed check works like this: in 4111 1111 1111 1111 every second digit from the right is
  // doubled, giving 8 + 14 + 8 = 30, a multiple of 10. Ending in 2 makes it 31, so that row must
  // give no hit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    const auto hits = find_pii_in_purpose(c.purpose);
    // An ASSERT, because the loop below indexes both lists by the same i. It also fixes the order:
    // hits come as they stand in the text.
    ASSERT_EQ(hits.size(), c.hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(piece(c.purpose, hits[i].span), c.hits[i].first);
      EXPECT_EQ(hits[i].confidence, c.hits[i].second);
    }
  }
}

// A pair needs a shared stem, a name ending that marks each half, and exactly one live candidate.
// Case and separator do not matter, so "aws-access-key-id" finds "AWS_SECRET_ACCESS_KEY" and
// "jira.username" finds "JIRA_API_TOKEN".
TEST(OrphanPair, PairsTheIdentityHalfWithItsSecretHalf) {
  // The numbers beside the rows are positions in this list. The assertions and the deletion below
  // depend on them, so new rows belong at the end.
  std::vector<proto::SecretMeta> s{
      secret("DB_USER", SecretKind::Generic),               // 0 → 1
      secret("DB_PASSWORD", SecretKind::Password),          // 1
      secret("aws-access-key-id", SecretKind::Generic),     // 2 → 3
      secret("AWS_SECRET_ACCESS_KEY", SecretKind::Cloud),   // 3
      secret("GH_CLIENT_ID", SecretKind::Generic),          // 4 → 5
      secret("GH_CLIENT_SECRET", SecretKind::ApiKey),       // 5
      secret("SMTP_LOGIN", SecretKind::Generic),            // 6: target has the field
      secret("SMTP_PASS", SecretKind::Password, {}, {"username"}),
      secret("MQ_USER", SecretKind::Generic),               // 8, 9, 10: ambiguous
      secret("MQ_PASS", SecretKind::Password),
      secret("MQ_PASSWORD", SecretKind::Password),
      secret("REDIS_USER", SecretKind::Generic, {}, {"note"}),  // has fields of its own
      secret("REDIS_PASSWORD", SecretKind::Password),
      secret("USER", SecretKind::Generic),                  // no stem
      secret("PASSWORD", SecretKind::Password),
      secret("OLD_USER", SecretKind::Generic),              // its other half is trashed
      secret("OLD_PASSWORD", SecretKind::Password),
      secret("API_USERNAME", SecretKind::Generic),          // different stems
      secret("APP_PASSWORD", SecretKind::Password),
      secret("jira.username", SecretKind::Generic),         // 19 → 20
      secret("JIRA_API_TOKEN", SecretKind::Token),
  };
  // Index 16 is OLD_PASSWORD. Without this line OLD_USER would pair with it and there would be
  // five pairs.
  s[16].deleted_at = "2026-01-01T00:00:00Z";
  const auto pairs = find_orphan_pairs(s);
  // Four of the nine possible identity halves pair up. MQ_USER has two candidates and so gets
  // none, because picking either could be wrong.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].orphan, 0u);
  EXPECT_EQ(pairs[0].target, 1u);
  EXPECT_EQ(pairs[0].field, "username");
  EXPECT_EQ(pairs[1].orphan, 2u);
  EXPECT_EQ(pairs[1].target, 3u);
  // The field slug is always written with underscores, although the orphan's name uses dashes.
  EXPECT_EQ(pairs[1].field, "access_key_id");
  EXPECT_EQ(pairs[2].orphan, 4u);
  EXPECT_EQ(pairs[2].target, 5u);
  EXPECT_EQ(pairs[2].field, "client_id");
  EXPECT_EQ(pairs[3].orphan, 19u);
  EXPECT_EQ(pairs[3].target, 20u);
  EXPECT_EQ(pairs[3].field, "username");
  // The halves moved over are identifiers rather than passwords, so they are stored as plain text
  // fields.
  for (const auto& p : pairs) EXPECT_EQ(p.field_kind, FieldKind::Text);
}

TEST(KindMismatch, FieldsDecideFirstThenTheNameOfAGenericSecret) {
  struct Case {
    std::string name;
    SecretKind kind;
    std::vector<std::string> fields;
    std::optional<SecretKind> to;
    Confidence confidence;
  };
  // Fields give a sure hint and a name only a doubtful one. The name is consulted just for generic
  // secrets, and a word counts only as a whole part of it: "GITHUB_TOKEN" matches, "MYTOKEN" and
  // "TOKENIZER_SEED" do not. A username field changes generic and password secrets but leaves an
  // API key alone.
  const std::vector<Case> cases{
      {"GH", SecretKind::Generic, {"username"}, SecretKind::Login, Confidence::High},
      {"GH", SecretKind::Password, {"url", "email"}, SecretKind::Login, Confidence::High},
      {"DEPLOY_SSH_KEY", SecretKind::Generic, {}, SecretKind::SshKey, Confidence::Low},
      {"id_ed25519", SecretKind::Generic, {}, SecretKind::SshKey, Confidence::Low},
      {"openai-api-key", SecretKind::Generic, {}, SecretKind::ApiKey, Confidence::Low},
      {"GITHUB_TOKEN", SecretKind::Generic, {}, SecretKind::Token, Confidence::Low},
      {"ROOT_PASSWD", SecretKind::Generic, {}, SecretKind::Password, Confidence::Low},
      // A chosen kind is kept; names that only contain a word are no hint.
      {"GITHUB_TOKEN", SecretKind::ApiKey, {}, {}, Confidence::Low},
      {"DB_PASSWORD", SecretKind::Password, {}, {}, Confidence::Low},
      {"TOKENIZER_SEED", SecretKind::Generic, {}, {}, Confidence::Low},
      {"MYTOKEN", SecretKind::Generic, {}, {}, Confidence::Low},
      {"GH", SecretKind::Login, {"username"}, {}, Confidence::Low},
      {"GH", SecretKind::ApiKey, {"username"}, {}, Confidence::Low},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hint = find_kind_mismatch(secret(c.name, c.kind, {}, c.fields));
    // Rows without a target end here, so the confidence they carry is just a filler.
    if (!c.to) {
      EXPECT_FALSE(hint.has_value());
      continue;
    }
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->to, *c.to);
    EXPECT_EQ(hint->confidence, c.confidence);
  }
}

// Order matters, because scan reports gaps in the order this function returns them.
TEST(TemplateGap, ListsMissingRequiredFieldsInTemplateOrder) {
  const auto slugs = [](const proto::SecretMeta& m) {
    std::vector<std::string> out;
    for (const auto* f : find_template_gaps(m)) out.emplace_back(f->slug);
    return out;
  };
  using V = std::vector<std::string>;
  // The stored cvv is left out and the two missing fields keep their order.
  EXPECT_EQ(slugs(secret("C", SecretKind::CreditCard, {}, {"cvv"})), (V{"cardholder", "expiration"}));
  EXPECT_EQ(slugs(secret("D", SecretKind::Database)), (V{"username", "host"}));
  // An email satisfies a login's need for a username, in line with the identity detector, which
  // also accepts either.
  EXPECT_EQ(slugs(secret("L", SecretKind::Login, {}, {"email"})), V{});
  // Slugs are matched with case: a field called "USERNAME" does not fill "username".
  EXPECT_EQ(slugs(secret("L", SecretKind::Login, {}, {"USERNAME"})), V{"username"});
  EXPECT_EQ(slugs(secret("W", SecretKind::Wifi, {}, {"ssid"})), V{});
  // Neither generic nor password secrets have required fields, so they give no gaps even when
  // empty.
  EXPECT_EQ(slugs(secret("G", SecretKind::Generic)), V{});
  EXPECT_EQ(slugs(secret("P", SecretKind::Password)), V{});
}

// Cutting a span is not enough; what remains must still read as a sentence. Brackets left empty,
// doubled or trailing separators and a dangling "for" must go as well.
TEST(PurposeEdit, LeavesReadableTextOrNothing) {
  struct Case {
    std::string purpose;
    std::vector<std::string> cut;  // substrings, each cut where first found
    std::optional<std::string> after;
  };
  // "for" is dropped only where nothing follows it: "alerts for" becomes "alerts", while "card for
  // AWS" stays. When no words are left the result is nullopt rather than an empty string, even if
  // brackets and spaces remain. The German row has two-byte letters before the cut, so offsets
  // must be treated as bytes and the letters must survive.
  const std::vector<Case> cases{
      {"Stripe dashboard login (billing@acme.io)", {"billing@acme.io"}, "Stripe dashboard login"},
      {"GitHub, username: octo", {"username: octo"}, "GitHub"},
      {"Router admin. Login: admin.", {"Login: admin"}, "Router admin"},
      {"alerts for noc@acme.io", {"noc@acme.io"}, "alerts"},
      {"card 4111 1111 1111 1111 for AWS, phone +1 555 123 4567",
       {"4111 1111 1111 1111", "+1 555 123 4567"},
       "card for AWS, phone"},
      {"ops, bob@acme.io, staging", {"bob@acme.io"}, "ops, staging"},
      {"bob@acme.io", {"bob@acme.io"}, std::nullopt},
      {"  (  bob@acme.io )  ", {"bob@acme.io"}, std::nullopt},
      {"Zugang für Jürgen: j@acme.de", {"j@acme.de"}, "Zugang für Jürgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    std::vector<Span> spans;
    for (const auto& piece : c.cut) {
      // The offset is taken from the unedited purpose for every piece, so several spans of one row
      // refer to the same text and do not shift after the first cut.
      const auto at = c.purpose.find(piece);
      ASSERT_NE(at, std::string::npos);
      spans.push_back({at, at + piece.size()});
    }
    EXPECT_EQ(purpose_without(c.purpose, spans), c.after);
  }
  // An end beyond the text is clamped to its length: from byte 3 on, " def" is removed and "abc"
  // remains.
  const std::vector<Span> past_end{{3, 99}};
  EXPECT_EQ(purpose_without("abc def", past_end), "abc");
}

}  // namespace
}  // namespace tresk::maint::completeness
