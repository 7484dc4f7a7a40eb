/*
 * Exercises the JSON form of secret, entity and party bodies, and the normalising of field names
 * and labels. Secret bodies go from text through the read helper into a struct and back out
 * through write_secret_body. The tests compare exact text, whole structs or a fragment of the
 * error message. Each test builds its own data, so their order does not matter.
 */
#include "tresk/vault/body.hpp"

#include <gtest/gtest.h>

#include "tresk/base/json.hpp"
#include "tresk/vault/sealed.hpp"

namespace tresk::vault {
namespace {

// The span borrows the characters, so the text must live until the reader returns. A temporary
// string passed in the same expression lasts long enough.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<VaultSecretBody, VaultError> read(std::string_view s) { return read_secret_body(as_bytes(s)); }

// Holds just the four members a body cannot do without: name, kind, created_at and value. The
// bytes 111 and 107 are "ok" in ASCII.
constexpr std::string_view kMinimal = R"({"name":"db","kind":"password","created_at":"2026-01-01T00:00:00Z","value":[111,107]})";

TEST(SecretBodyTest, MinimalBodyReadsWithDefaultsAndWritesTheFixedKeys) {
  auto b = read(kMinimal);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->name, "db");
  EXPECT_EQ(b->kind, SecretKind::Password);
  EXPECT_EQ(b->approval, ApprovalMode::Always);
  EXPECT_TRUE(b->tags.empty());
  EXPECT_TRUE(b->inventory.is_empty());
  EXPECT_FALSE(b->pinned);
  EXPECT_EQ(base::as_view(b->value), "ok");
  // Comparing the whole text fixes the order of the keys as well as their presence. Twenty of the
  // 25 members appear; inventory, fields, expires_at, pinned and history would stand between
  // allowed_paths and value, and are left out because they carry nothing.
  EXPECT_EQ(write_secret_body(*b).view(),
            R"({"name":"db","kind":"password","scope":null,"created_at":"2026-01-01T00:00:00Z","last_used_at":null,)"
            R"("purpose":null,"tags":[],"notes":null,"env":null,"tier":null,"rotation_interval_days":null,)"
            R"("rotation_last_rotated_at":null,"deleted_at":null,"purge_after":null,"updated_at":null,)"
            R"("device_id":null,"never_reveal":false,"approval":"always","allowed_paths":[],"value":[111,107]})");
}

// The writer guesses the text's size up front; bodies that outgrow the
// guess (escapes, widest bytes, members it does not count) are written whole.
TEST(SecretBodyTest, BodiesLargerThanTheirRoomAreWrittenWhole) {
  VaultSecretBody escaped;
  // Each quote is written as two characters, so this name takes 1200 characters in the text.
  escaped.name = std::string(600, '"');
  escaped.created_at = "c";
  // 255 needs three digits, the most a byte can take: 700 of them with 699 commas come to 2799
  // characters between the brackets.
  escaped.value = base::SecretBytes(700, 255);
  // Copied before the name is shortened, so this body keeps the 700 wide bytes and adds the links
  // to them.
  VaultSecretBody linked = escaped;
  linked.name = "n";
  for (int i = 0; i < 200; ++i) linked.inventory.links.push_back({"runbook " + std::to_string(i), "https://example.test/"});
  // Stays at its defaults: the empty name, created_at and value are still written, so the required
  // members are there when it is read back.
  VaultSecretBody empty;
  for (const VaultSecretBody* b : {&escaped, &linked, &empty}) {
    const base::SecretString text = write_secret_body(*b);
    // The general serialiser gives the reference text, so a cut-off or missing tail shows here,
    // before the round trip is tried.
    EXPECT_EQ(text.view(), base::json::to_json_secret(*b).view());
    auto back = read(text.view());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *b);
  }
}

TEST(SecretBodyTest, FullBodyRoundTripsInKeyOrder) {
  VaultSecretBody b;
  b.name = "n";
  b.kind = SecretKind::Login;
  b.created_at = "c";
  b.env = SecretEnv::Prod;
  b.inventory.provider = "stripe";
  b.fields.push_back(SecretField{"user", FieldKind::Text, std::nullopt, 0, base::to_secret_bytes("u")});
  // Sets the label and order that the first field leaves at their defaults, so the text shows both
  // forms: "user" omits the two keys, "otp" writes them. Its empty value is still written, as [].
  b.fields.push_back(SecretField{"otp", FieldKind::Totp, "Code", 3, base::to_secret_bytes("")});
  b.expires_at = "2027-01-01";
  b.pinned = true;
  b.history.push_back(HistoryEntry{"h", base::to_secret_bytes("old")});
  b.value = base::to_secret_bytes("abc");
  const base::SecretString text = write_secret_body(b);
  const std::string_view t = text.view();
  // The fragment runs from allowed_paths to the closing brace, which pins the order of all the
  // members that may be left out. In ASCII, 117 is "u", 111,108,100 is "old" and 97,98,99 is
  // "abc".
  EXPECT_NE(t.find(R"("allowed_paths":[],"inventory":{"provider":"stripe"},"fields":[{"name":"user","kind":"text","value":[117]},)"
                   R"({"name":"otp","kind":"totp","label":"Code","order":3,"value":[]}],"expires_at":"2027-01-01",)"
                   R"("pinned":true,"history":[{"replaced_at":"h","value":[111,108,100]}],"value":[97,98,99]})"),
            std::string_view::npos)
      << t;
  auto back = read(t);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, b);

  VaultSecretBody copy = b;  // deep copy, values included
  EXPECT_EQ(copy, b);
  // Had the two bodies shared one buffer, this write would turn the value of b into "xbc".
  copy.value[0] = 'x';
  EXPECT_EQ(b.value[0], 'a');
}

TEST(SecretBodyTest, ReaderRefusesWhatTheFormatForbids) {
  struct Case {
    std::string text;
    const char* error_part;
  };
  // Left open after a comma: each case that uses it appends its members, ending with value, and
  // closes the object itself.
  const std::string head = R"({"name":"db","kind":"password","created_at":"t",)";
  // Each case breaks one rule in a body that is otherwise readable. A default stands in for an
  // absent key but not for null, hence the refusals of null for approval, tags, inventory and
  // never_reveal. Integers outside 0..255 report "expected u8", while 1.5 is already the wrong
  // type. The kind "note" must produce a message that mentions the accepted spelling
  // "secure_note".
  const std::vector<Case> cases = {
      {R"({"kind":"password","created_at":"t","value":[]})", "missing field `name`"},
      {R"({"name":"db","created_at":"t","value":[]})", "missing field `kind`"},
      {R"({"name":"db","kind":"password","value":[]})", "missing field `created_at`"},
      {R"({"name":"db","kind":"password","created_at":"t"})", "missing field `value`"},
      {R"({"name":"db","name":"x","kind":"password","created_at":"t","value":[]})", "duplicate field `name`"},
      {R"({"name":"db","kind":"API_KEY","created_at":"t","value":[]})", "unknown variant `API_KEY`"},
      {R"({"name":"db","kind":"note","created_at":"t","value":[]})", "secure_note"},
      {head + R"("value":"b2s="})", "invalid type"},
      {head + R"("value":[256]})", "expected u8"},
      {head + R"("value":[-1]})", "expected u8"},
      {head + R"("value":[1.5]})", "invalid type"},
      {head + R"("approval":null,"value":[]})", "invalid type"},
      {head + R"("tags":null,"value":[]})", "invalid type"},
      {head + R"("inventory":null,"value":[]})", "invalid type"},
      {head + R"("never_reveal":null,"value":[]})", "invalid type"},
      {head + R"("env":"Prod","value":[]})", "unknown variant `Prod`"},
      {head + R"("fields":[{"name":"a","kind":"text"}],"value":[]})", "missing field `value`"},
      {head + R"("inventory":{"usages":[{"url":"u"}]},"value":[]})", "missing field `platform`"},
      {head + R"("value":[]} [])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto b = read(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().kind(), VaultError::Kind::Serialization);
    EXPECT_NE(b.error().message().find(c.error_part), std::string::npos) << c.text << " -> " << b.error().message();
    // The message must also give a position in the text, even when the error is about a member
    // that is not there.
    EXPECT_NE(b.error().message().find(" line "), std::string::npos) << b.error().message();
  }
}

TEST(SecretBodyTest, LenientWhereTheFormatAllows) {
  const std::string head = R"({"name":"db","kind":"password","created_at":"t",)";
  // Unknown keys are skipped whatever they contain, and may even repeat, whereas a repeated known
  // key is an error. A null env reads as absent, and the role may come as a map with the variant's
  // name as its key.
  auto b = read(head + R"("env":null,"pinned":false,"unknown":{"deep":[1,2]},"unknown":3,"kind_extra":1,)"
                       R"("inventory":{"party_links":[{"party_id":"p","role":{"billing":null}}]},"value":[])" + "}");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_FALSE(b->env);
  EXPECT_FALSE(b->pinned);
  ASSERT_EQ(b->inventory.party_links.size(), 1u);
  EXPECT_EQ(b->inventory.party_links[0].role, proto::SecretPartyRole::Billing);
  const auto written = write_secret_body(*b);
  const std::string_view out = written.view();
  // Skipped members are not remembered, so reading a body and writing it again drops them. The key
  // pinned vanishes for another reason: false is its default and is not written.
  EXPECT_EQ(out.find("unknown"), std::string_view::npos);
  EXPECT_EQ(out.find("pinned"), std::string_view::npos);

  // The array form of a record, as every record reader takes it.
  auto arr = read(R"(["db","token",null,"t"])");
  // Elements are matched to members by position: "db" is the name, "token" the kind, null the
  // scope and "t" created_at. The array ends there, and the message counts the 25 members of the
  // full record.
  ASSERT_FALSE(arr);  // `value` is required
  EXPECT_NE(arr.error().message().find("25 elements"), std::string::npos) << arr.error().message();
}

TEST(FieldNameTest, NormalisesOrRefuses) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused with `error`
    std::string error;
  };
  // Trimming and lower-casing come before the checks, so "VALUE" meets the reserved name and
  // blanks count as empty. The runs of 64 and 65 letters sit on either side of the limit. The last
  // input is the letter U+00FC, which is outside a-z.
  const std::vector<Case> cases = {
      {"  Api_Key \t", "api_key", ""},
      {std::string(64, 'a'), std::string(64, 'a'), ""},
      {"", "", "field name cannot be empty"},
      {"   ", "", "field name cannot be empty"},
      {"VALUE", "", "'value' is reserved for the primary secret value"},
      {std::string(65, 'a'), "", "field name too long (max 64)"},
      {"1abc", "", "field name must match [a-z][a-z0-9_]*"},
      {"a-b", "", "field name must match [a-z][a-z0-9_]*"},
      {"_a", "", "field name must match [a-z][a-z0-9_]*"},
      {"\xc3\xbc", "", "field name must match [a-z][a-z0-9_]*"},
  };
  for (const auto& c : cases) {
    auto r = normalize_field_name(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      // The table holds the bare rule text; message() puts the prefix for InvalidInput in front of
      // it.
      EXPECT_EQ(r.error().message(), "invalid input: " + c.error);
    }
  }
}

TEST(FieldLabelTest, NormalisesOrRefuses) {
  EXPECT_EQ(normalize_field_label(std::nullopt).value(), std::nullopt);
  // A blank label is a success that holds no label, not an error.
  EXPECT_EQ(normalize_field_label("   ").value(), std::nullopt);
  EXPECT_EQ(normalize_field_label("  Recovery code ").value(), "Recovery code");
  EXPECT_TRUE(normalize_field_label(std::string(128, 'x')));
  EXPECT_EQ(normalize_field_label(std::string(129, 'x')).error().message(),
            "invalid input: field label too long (max 128)");
  // The tab stands between two letters, where trimming cannot remove it.
  EXPECT_EQ(normalize_field_label("a\tb").error().message(),
            "invalid input: field label must not contain control characters");
  // The bytes C2 85 encode U+0085. The literal is split because a hex escape takes in every hex
  // digit that follows, and "b" is one.
  EXPECT_EQ(normalize_field_label("a\xc2\x85" "b").error().message(),
            "invalid input: field label must not contain control characters");
}

TEST(EntityBodyTest, KindsSpacesAndProjects) {
  auto unknown = read_entity_body(as_bytes(R"({"entity":"folder"})"));
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ(unknown->entity, EntityBodyKind::Unknown);
  EXPECT_EQ(base::json::to_json(*unknown), R"({"entity":"unknown"})");

  auto space = read_entity_body(
      as_bytes(R"({"entity":"space","project":null,"space":{"id":"s","name":"S","slug":"s","created_at":"t"}})"));
  ASSERT_TRUE(space) << space.error().message();
  EXPECT_FALSE(space->project);
  ASSERT_TRUE(space->space);
  // The null project is dropped on writing, while icon, color, order, anchor and confidential
  // appear with their defaults although the input lacked them.
  EXPECT_EQ(base::json::to_json(*space),
            R"({"entity":"space","space":{"id":"s","name":"S","slug":"s","icon":"box","color":"neutral","order":0,)"
            R"("anchor":{"kind":"manual"},"confidential":false,"created_at":"t"}})");

  // The entity key has no default, so leaving it out is an error even though unknown words are
  // accepted.
  EXPECT_FALSE(read_entity_body(as_bytes(R"({"space":null})")));
  EXPECT_FALSE(read_entity_body(as_bytes(R"({"entity":7})")));
  // The leniency for entity does not reach into the project: status must match its spelling
  // exactly, and the capital in "Active" makes the whole body unreadable.
  auto bad_status = read_entity_body(
      as_bytes(R"({"entity":"project","project":{"id":"p","name":"P","slug":"p","created_at":"t","status":"Active"}})"));
  ASSERT_FALSE(bad_status);
  EXPECT_EQ(bad_status.error().kind(), VaultError::Kind::Serialization);

  // A party without a kind is refused; no fallback such as Unknown is filled in.
  auto party = read_party_body(as_bytes(R"({"id":"p","name":"Acme","created_at":"t"})"));
  ASSERT_FALSE(party);
  EXPECT_NE(party.error().message().find("missing field `kind`"), std::string::npos);
}

}  // namespace
}  // namespace tresk::vault
