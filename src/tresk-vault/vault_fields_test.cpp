/*
 * Pins down how named fields on a secret behave, from name and label rules through setting,
 * editing, ordering, removing and merging them into another secret. Apart from the plain name
 * checks, the tests drive a real vault through the VaultTest fixture, whose file and in-memory
 * vault they share. The usual path is to add a secret, change it, call reopen() and read it back,
 * so that the result is known to come from disk. Refusals are checked by exact message or by error
 * kind, and several tests then compare the file or record with a copy taken earlier.
 */
#include <gtest/gtest.h>

#include "tresk/base/time.hpp"
#include "tresk/vault/totp.hpp"
#include "vault_fixture.hpp"

namespace tresk::vault::testing {
namespace {

using FieldsTest = VaultTest;

// The bare seed and the URI expected after a Totp field is stored. Tests feed in differently
// written forms of the seed and compare with kCanonical, so a change to the canonical form must be
// made here too.
constexpr std::string_view kSeed = "JBFHX9CSUMMI2IFV";
constexpr std::string_view kCanonical = "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30";

std::vector<std::string> names_of(const SecretMeta& m) {
  std::vector<std::string> out;
  for (const auto& f : m.fields) out.push_back(f.name);
  return out;
}

// Dereferences both timestamps and both parse results unchecked, so it may be called only with the
// metadata of a deleted secret that has a purge date.
std::int64_t seconds_of_retention(const SecretMeta& m) {
  auto a = base::parse_rfc3339(*m.deleted_at);
  auto b = base::parse_rfc3339(*m.purge_after);
  return (b->seconds - a->seconds).count();
}

// Builds a field with any order number the test wants, bypassing set_field, so that gaps and ties
// can be planted.
SecretField stored_field(std::string name, std::uint32_t order, std::string_view value) {
  return SecretField{std::move(name), FieldKind::Text, std::nullopt, order, bytes(value)};
}

TEST(FieldNameTest, NormalisesOrNamesTheRule) {
  // The accepted case shows both steps at once: the outer blanks go and the capital is lowered.
  EXPECT_EQ(*normalize_field_name("  Login_2 "), "login_2");
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"", "invalid input: field name cannot be empty"},
      {"   ", "invalid input: field name cannot be empty"},
      {"Value", "invalid input: 'value' is reserved for the primary secret value"},
      {std::string(65, 'a'), "invalid input: field name too long (max 64)"},
      {"2fa", "invalid input: field name must match [a-z][a-z0-9_]*"},
      {"api-key", "invalid input: field name must match [a-z][a-z0-9_]*"},
  };
  // Normalising comes before the rules: three blanks count as empty and "Value" hits the reserved
  // lower-case word. The 65-letter name is one past the limit.
  for (const auto& c : cases) EXPECT_EQ(normalize_field_name(c.in).error().message(), c.message) << c.in;
  // The star unwraps the expected, so what is tested is the optional inside: a blank label is
  // accepted and means no label.
  EXPECT_FALSE(*normalize_field_label("   "));
  EXPECT_EQ(normalize_field_label("a\tb").error().message(),
            "invalid input: field label must not contain control characters");
  EXPECT_TRUE(normalize_field_label(std::string(128, 'l')));
  EXPECT_EQ(normalize_field_label(std::string(129, 'l')).error().message(),
            "invalid input: field label too long (max 128)");
}

TEST_F(FieldsTest, SetFieldAddsReplacesAndKeepsLabels) {
  add("s");
  // The name goes in with blanks and a capital and is found below as "password", so the later
  // calls replace this field instead of adding a third.
  auto m = v().set_field("s", " Password ", FieldKind::Password, "Main", bytes("p1"));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(v().set_field("s", "user", FieldKind::Text, std::nullopt, bytes("bob")));
  // Replacing without a label (or with a blank one) keeps the old label.
  ASSERT_TRUE(v().set_field("s", "password", FieldKind::Password, std::nullopt, bytes("p2")));
  ASSERT_TRUE(v().set_field("s", "password", FieldKind::Password, " ", bytes("p3")));
  reopen();
  m = v().describe("s");
  ASSERT_EQ(m->fields.size(), 2u);
  EXPECT_EQ(m->fields[0].name, "password");
  EXPECT_EQ(m->fields[0].label, "Main");
  EXPECT_EQ(m->fields[0].order, 0u);
  EXPECT_EQ(m->fields[1].order, 1u);
  // Lookups normalise the name as well, and p3 shows that the last of the three writes won
  // although the label stayed.
  EXPECT_EQ(text_of(*v().get_field("s", " PASSWORD")), "p3");
  auto with_kind = v().get_field_with_kind("s", "user");
  EXPECT_EQ(text_of(with_kind->first), "bob");
  EXPECT_EQ(with_kind->second, FieldKind::Text);
  ASSERT_TRUE(v().set_field("s", "password", FieldKind::Password, "New", bytes("p4")));
  EXPECT_EQ(v().describe("s")->fields[0].label, "New");
}

TEST_F(FieldsTest, SetFieldChecksEverythingBeforeTouchingTheVault) {
  add("s");
  // The whole file is compared as bytes at the end, so even a save that changed no field would
  // show up if it resealed anything.
  const std::string before = slurp(path_);
  EXPECT_EQ(v().set_field("s", "value", FieldKind::Text, std::nullopt, bytes("x")).error().message(),
            "invalid input: 'value' is reserved for the primary secret value");
  EXPECT_EQ(v().set_field("s", "ok", FieldKind::Text, "bad\nlabel", bytes("x")).error().kind(),
            VaultError::Kind::InvalidInput);
  // These bytes fail as text before anything tries to read them as a seed, hence a message
  // different from the next case.
  EXPECT_EQ(v().set_field("s", "otp", FieldKind::Totp, std::nullopt, bytes("\xff\xfe")).error().message(),
            "invalid input: OTP secret is not valid UTF-8");
  EXPECT_EQ(v().set_field("s", "otp", FieldKind::Totp, std::nullopt, bytes("not a seed!")).error().message(),
            "invalid input: OTP secret or URI is invalid");
  // Argument checks come before the lookup.
  EXPECT_EQ(v().set_field("nope", "value", FieldKind::Text, std::nullopt, bytes("x")).error().kind(),
            VaultError::Kind::InvalidInput);
  // With valid arguments the missing secret is finally reported, which proves that the previous
  // call failed on its field name.
  EXPECT_EQ(v().set_field("nope", "ok", FieldKind::Text, std::nullopt, bytes("x")).error().message(),
            "secret not found: nope");
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(FieldsTest, ThirtyTwoFieldsAtMost) {
  add("s");
  // Fills f0 to f31, which is exactly the limit, so f32 is the first one refused.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(v().set_field("s", "f" + std::to_string(i), FieldKind::Text, std::nullopt, bytes("x")));
  }
  auto more = v().set_field("s", "f32", FieldKind::Text, std::nullopt, bytes("x"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "invalid input: too many fields (max 32)");
  // Replacing at the limit must still work because the count does not grow; a check made before
  // looking for an existing name would break this.
  EXPECT_TRUE(v().set_field("s", "f7", FieldKind::Note, std::nullopt, bytes("replaced")));
  reopen();
  EXPECT_EQ(v().describe("s")->fields.size(), 32u);
  EXPECT_EQ(text_of(*v().get_field("s", "f7")), "replaced");
}

TEST_F(FieldsTest, TotpValuesAreStoredInCanonicalForm) {
  add("s");
  // Lower case, a space, hyphens and padding all disappear: the text reduces to JBSWY3DPEHPK3PXP
  // before it is put into the URI.
  ASSERT_TRUE(v().set_field("s", "otp", FieldKind::Totp, std::nullopt, bytes("jbsw y3dp-ehpk 3pxp==")));
  // Only the secret survives from a given URI: the label, the issuer and digits=4 are replaced by
  // the fixed parts of kCanonical.
  ASSERT_TRUE(v().set_field("s", "uri", FieldKind::Totp, std::nullopt,
                            bytes("OTPAUTH://totp/Acme%20Co:bob?secret=JBFHX9CSUMMI2IFV&issuer=Acme&digits=4")));
  reopen();
  EXPECT_EQ(text_of(*v().get_field("s", "otp")), kCanonical);
  EXPECT_EQ(text_of(*v().get_field("s", "uri")), kCanonical);
  auto f = v().get_field_with_kind("s", "otp");
  EXPECT_EQ(f->second, FieldKind::Totp);
  // The stored text must also be usable as it stands, so a code is generated from it for a fixed
  // time.
  EXPECT_TRUE(totp::generate_totp(text_of(f->first), 59));
}

TEST_F(FieldsTest, EditFieldRenamesRekindsAndRelabels) {
  add("s");
  ASSERT_TRUE(v().set_field("s", "user", FieldKind::Text, "User", bytes("bob")));
  ASSERT_TRUE(v().set_field("s", "seed", FieldKind::Text, "Seed", bytes(kSeed)));

  // The new name normalises to the key: nothing but updated_at changes.
  const VaultSecretBody before = stored_body("s");
  const VaultRecord record_before = v().records()[0];
  ASSERT_TRUE(v().edit_field("s", "user", "USER ", std::nullopt, std::nullopt, false));
  const VaultSecretBody same = stored_body("s");
  EXPECT_EQ(same.fields, before.fields);
  // A changed wrapped key shows that the record was sealed anew even though its fields are equal.
  EXPECT_NE(v().records()[0].wrapped_dek, record_before.wrapped_dek);

  // Renaming onto another field is refused, unlike the rename of a field onto itself above.
  EXPECT_EQ(v().edit_field("s", "user", "seed", std::nullopt, std::nullopt, false).error().message(),
            "invalid input: field 'seed' already exists");
  EXPECT_EQ(v().edit_field("s", "login", std::nullopt, std::nullopt, std::nullopt, false).error().message(),
            "secret not found: s.login");

  // Rename and change of kind happen in one call. Turning Text into Totp puts the existing value
  // through the same canonical form as set_field, and the absent label leaves "Seed" in place.
  auto m = v().edit_field("s", " Seed", "otp", FieldKind::Totp, std::nullopt, false);
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  // A renamed field keeps its position, so "otp" stands where "seed" was.
  EXPECT_EQ(names_of(*v().describe("s")), (std::vector<std::string>{"user", "otp"}));
  EXPECT_EQ(text_of(*v().get_field("s", "otp")), kCanonical);
  EXPECT_EQ(v().describe("s")->fields[1].label, "Seed");

  // A blank label removes it; clear wins over a given label.
  ASSERT_TRUE(v().edit_field("s", "otp", std::nullopt, std::nullopt, "  ", false));
  EXPECT_FALSE(v().describe("s")->fields[1].label);
  ASSERT_TRUE(v().edit_field("s", "user", std::nullopt, FieldKind::Email, "Mail", true));
  EXPECT_FALSE(v().describe("s")->fields[0].label);
  EXPECT_EQ(v().describe("s")->fields[0].kind, FieldKind::Email);
  EXPECT_EQ(text_of(*v().get_field("s", "user")), "bob");  // other kinds leave the value alone
}

TEST_F(FieldsTest, RefusedTotpEditLeavesTheFieldAsItWas) {
  add("s");
  ASSERT_TRUE(v().set_field("s", "note", FieldKind::Note, std::nullopt, bytes("not base32 ?")));
  const VaultRecord before = v().records()[0];
  // The call asks for a new name, kind and label together; the value is no valid seed, so none of
  // the three may take effect.
  auto r = v().edit_field("s", "note", "renamed", FieldKind::Totp, "L", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: OTP secret or URI is invalid");
  // Compares the sealed record itself, before any reopening, so a partial change in memory would
  // be caught.
  EXPECT_EQ(v().records()[0], before);
  reopen();
  auto f = v().get_field_with_kind("s", "note");
  EXPECT_EQ(f->second, FieldKind::Note);
  EXPECT_EQ(text_of(f->first), "not base32 ?");
}

TEST_F(FieldsTest, StoredOrdersAreRenumberedOnEveryEdit) {
  // The orders 5, 2 and 2 have a gap and a tie. Sorted, they give a, b, c, and describe() reports
  // positions 0, 1, 2 instead of the stored numbers.
  VaultSecretBody b = secret_body("s", "v");
  b.fields.push_back(stored_field("c", 5, "1"));
  b.fields.push_back(stored_field("a", 2, "2"));
  b.fields.push_back(stored_field("b", 2, "3"));
  plant_body("50000000-0000-4000-8000-000000000001", std::move(b));
  auto m = v().describe("s");
  EXPECT_EQ(names_of(*m), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m->fields[2].order, 2u);

  ASSERT_TRUE(v().set_field("s", "d", FieldKind::Text, std::nullopt, bytes("4")));
  reopen();
  // Reads the body straight from the file, because describe() would show tidy numbers even if the
  // stored ones were still 5, 2 and 2.
  const VaultSecretBody stored = stored_body("s");
  ASSERT_EQ(stored.fields.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stored.fields[i].order, i);
  EXPECT_EQ(stored.fields[0].name, "a");
  EXPECT_EQ(stored.fields[3].name, "d");
}

TEST_F(FieldsTest, ReorderAndRemove) {
  add("s");
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(v().set_field("s", n, FieldKind::Text, std::nullopt, bytes(n)));
  // A partial list moves the named fields to the front and leaves the rest behind them in their
  // former order: a, b, c with "C" and " a" becomes c, a, b.
  auto m = v().reorder_fields("s", std::vector<std::string>{"C", " a"});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(names_of(*m), (std::vector<std::string>{"c", "a", "b"}));
  reopen();
  EXPECT_EQ(names_of(*v().describe("s")), (std::vector<std::string>{"c", "a", "b"}));
  // Repeats are recognised after normalising, so "a" and "A" clash.
  EXPECT_EQ(v().reorder_fields("s", std::vector<std::string>{"a", "A"}).error().message(),
            "invalid input: field 'a' listed more than once");
  // The list is checked from the front: the unknown x is reported although a repeated "a" follows
  // it.
  EXPECT_EQ(v().reorder_fields("s", std::vector<std::string>{"a", "x", "a"}).error().message(),
            "secret not found: s.x");
  // An empty list is accepted and changes no position.
  ASSERT_TRUE(v().reorder_fields("s", {}));
  EXPECT_EQ(names_of(*v().describe("s")), (std::vector<std::string>{"c", "a", "b"}));

  ASSERT_TRUE(v().remove_field("s", " A "));
  EXPECT_EQ(v().remove_field("s", "a").error().message(), "secret not found: s.a");
  ASSERT_TRUE(v().remove_field("s", "c"));
  auto last = v().remove_field("s", "b");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->fields.empty());
  reopen();
  EXPECT_TRUE(stored_body("s").fields.empty());
  EXPECT_EQ(v().get_field("s", "b").error().message(), "secret not found: s.b");
}

TEST_F(FieldsTest, MergeFieldChecksPoliciesFirst) {
  add("src", "primary");
  add("dst");
  EXPECT_EQ(v().merge_field("src", std::nullopt, "src", "f", FieldKind::Text, std::nullopt, false).error().message(),
            "invalid input: cannot merge a secret into itself");

  // Protection must not be lost by copying: a protected source needs a protected target, and the
  // merge goes through this check only once dst is protected too.
  ASSERT_TRUE(v().set_never_reveal("src", true));
  EXPECT_EQ(v().merge_field("src", std::nullopt, "dst", "f", FieldKind::Text, std::nullopt, false).error().message(),
            "invalid input: 'src' is view-protected but 'dst' is not \u2014 merging would make its value revealable. "
            "Protect 'dst' first.");
  ASSERT_TRUE(v().set_never_reveal("dst", true));

  ASSERT_TRUE(v().set_approval("src", ApprovalMode::Ask));
  EXPECT_EQ(v().merge_field("src", std::nullopt, "dst", "f", FieldKind::Text, std::nullopt, false).error().message(),
            "invalid input: 'src' has a stricter approval policy than 'dst' \u2014 merging would loosen it. "
            "Raise 'dst' to match first.");
  ASSERT_TRUE(v().set_approval("src", ApprovalMode::Always));
  ASSERT_TRUE(v().set_approval("dst", ApprovalMode::Never));
  // Reaching the missing field shows that Always on src against Never on dst passes the approval
  // check, and that the policies are looked at before the field.
  EXPECT_EQ(v().merge_field("src", "missing", "dst", "f", FieldKind::Text, std::nullopt, false).error().message(),
            "secret not found: src.missing");
  EXPECT_TRUE(v().describe("dst")->fields.empty());

  // No source field means the primary value is copied, and the new field's name is normalised to
  // "from_src".
  auto m = v().merge_field("src", std::nullopt, "dst", "From_Src", FieldKind::Password, "Copied", false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->name, "dst");
  reopen();
  EXPECT_EQ(text_of(*v().get_field("dst", "from_src")), "primary");
  EXPECT_TRUE(v().describe("src"));  // not consumed
}

TEST_F(FieldsTest, MergeFieldWithConsumeTrashesTheSourceInTheSameSave) {
  add("src", "primary");
  ASSERT_TRUE(v().set_field("src", "seed", FieldKind::Text, std::nullopt, bytes(kSeed)));
  add("dst");
  // Only the seed field is copied, yet consuming puts the whole source secret in the trash; the
  // target kind decides that the value is made canonical.
  auto m = v().merge_field("src", "seed", "dst", "otp", FieldKind::Totp, std::nullopt, true);
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  EXPECT_EQ(text_of(*v().get_field("dst", "otp")), kCanonical);
  auto gone = v().describe_deleted("src");
  ASSERT_TRUE(gone);
  // The purge date lies 30 days after deletion, 30 * 86400 = 2592000 seconds.
  EXPECT_EQ(seconds_of_retention(*gone), 30 * 86400);
}

TEST_F(FieldsTest, AFailedSaveOfAConsumingMergeLeavesNeitherHalf) {
  add("src", "primary");
  add("dst");
  break_saves();
  auto m = v().merge_field("src", std::nullopt, "dst", "f", FieldKind::Text, std::nullopt, true);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), VaultError::Kind::Io);
  // Checked twice: here for the vault in memory, which must have been rolled back, and after
  // reopen() for the file.
  EXPECT_TRUE(v().describe("src"));
  EXPECT_TRUE(v().describe("dst")->fields.empty());
  allow_saves();
  reopen();
  EXPECT_TRUE(v().describe("src"));
  EXPECT_TRUE(v().describe("dst")->fields.empty());
}

TEST_F(FieldsTest, ADamagedRecordEndsFieldLookups) {
  add("s");
  ASSERT_TRUE(v().set_field("s", "f", FieldKind::Text, std::nullopt, bytes("x")));
  // The foreign record stands ahead of "s", so a lookup by name meets a body it cannot open and
  // reports Crypto instead of passing over it.
  plant_foreign_record(0);
  EXPECT_EQ(v().get_field("s", "f").error().kind(), VaultError::Kind::Crypto);
  EXPECT_EQ(v().get_field_with_kind("s", "f").error().kind(), VaultError::Kind::Crypto);
  EXPECT_EQ(v().set_field("s", "g", FieldKind::Text, std::nullopt, bytes("y")).error().kind(),
            VaultError::Kind::Crypto);
  // Listing is more lenient than lookup: it leaves out the unreadable record and still returns
  // "s".
  EXPECT_EQ(v().list_metadata(false).size(), 1u);
}

}  // namespace
}  // namespace tresk::vault::testing
