/*
 * Pins the JSON form of the vault's records and files: which keys are required, which may be left
 * out, what the exact output is and which error a bad input gives. Most tests parse literal text
 * and compare the result with a value, or write a value and compare the text, and several do both
 * to prove a round trip. The parameter limits are tested apart from parsing, because reading a
 * file does not apply them.
 */
#include "tresk/vault/records.hpp"

#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"

namespace tresk::vault {
namespace {

namespace json = base::json;

// Flattens the parser's error to its text, so that tests can search the message for the part they
// care about.
template <class T>
std::expected<T, std::string> parse(std::string_view text) {
  auto r = json::from_json<T>(text);
  if (!r) return std::unexpected(std::string(r.error().to_string().view()));
  return std::move(*r);
}

TEST(VaultRecordTest, ReadsObjectAndArrayFormsAlike) {
  // The object form takes its keys in another order and carries an unknown key, which is skipped.
  // The array form has no names, so its order must be id, wrapped key, body. "AA==" is the single
  // byte 0 and "AAE=" the bytes 0 and 1.
  auto obj = parse<VaultRecord>(R"({"sealed_body":"AAE=","id":"r1","extra":[1,{"x":2}],"wrapped_dek":"AA=="})");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(obj->id, "r1");
  EXPECT_EQ(obj->wrapped_dek, Bytes{0});
  EXPECT_EQ(obj->sealed_body, (Bytes{0, 1}));
  auto arr = parse<VaultRecord>(R"(["r1","AA==","AAE="])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, *obj);
  // Writing uses the object form in declared order, whatever form was read, and the unknown key is
  // not kept.
  EXPECT_EQ(json::to_json(*obj), R"({"id":"r1","wrapped_dek":"AA==","sealed_body":"AAE="})");
}

TEST(VaultRecordTest, RefusesWhatIsNotAWellFormedRecord) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Base64 is accepted in one spelling per byte string. In "AB==" the B stands for 1, which sets a
  // bit below the single byte the group holds, so the text is refused instead of being read as
  // "AA==".
  const Case cases[] = {
      {R"(["r1"])", "expected struct VaultRecord with 3 elements"},
      {R"({"id":"r1","wrapped_dek":"AA=="})", "missing field `sealed_body`"},
      {R"({"id":"r1","id":"r2","wrapped_dek":"AA==","sealed_body":"AA=="})", "duplicate field `id`"},
      {R"({"id":"r1","wrapped_dek":"AA","sealed_body":"AA=="})", "invalid base64"},        // no padding
      {R"({"id":"r1","wrapped_dek":"AB==","sealed_body":"AA=="})", "invalid base64"},      // trailing bits
      {R"({"id":"r1","wrapped_dek":"A-_=","sealed_body":"AA=="})", "invalid base64"},      // URL alphabet
      {R"({"id":"r1","wrapped_dek":"AA ==","sealed_body":"AA=="})", "invalid base64"},     // whitespace
      {R"({"id":"r1","wrapped_dek":[0],"sealed_body":"AA=="})", "invalid type"},
      {R"({"id":7,"wrapped_dek":"AA==","sealed_body":"AA=="})", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = parse<VaultRecord>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    // A position must be present for type, base64 and missing-field errors alike.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(VaultRecordTest, ByteFieldsAreCanonicalBase64AtEveryLength) {
  // Every padding case, and lengths past the encoder's inner blocks.
  for (std::size_t n = 0; n < 200; ++n) {
    SCOPED_TRACE(n);
    Bytes raw(n);
    // The cast wraps at 256: i = 7 gives 259 + 11 = 270, stored as 14. As 37 is odd, no value
    // repeats within 200 bytes, so a misplaced group changes the text.
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string expected = base::base64_encode(raw);
    // The general encoder in base serves as the reference for the table-driven one.
    EXPECT_EQ(b64::Codec::quoted_base64(raw), '"' + expected + '"');
    // The second field holds the bytes reversed, so from length 2 on the two fields differ and a
    // mix-up between them shows.
    const VaultRecord r{"id", raw, Bytes(raw.rbegin(), raw.rend())};
    const std::string text = json::to_json(r);
    EXPECT_EQ(text, R"({"id":"id","wrapped_dek":")" + expected + R"(","sealed_body":")" +
                        base::base64_encode(r.sealed_body) + "\"}");
    EXPECT_EQ(json::from_json<VaultRecord>(text).value(), r);
  }
}

TEST(SyncConfigTest, DefaultsAndOmissions) {
  // An explicit null and an absent key both read as no value, and neither is written back. An
  // absent sync_epoch reads as 0 but is written out, so the output gains a key the input lacked.
  auto c = parse<SyncConfig>(R"({"repo_id":"repo","paired_at":"2026-01-01T00:00:00Z","sync_kek_wrapped":"AA==","relay_url":null})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->sync_epoch, 0u);
  EXPECT_FALSE(c->relay_url);
  EXPECT_FALSE(c->paired_from_device_id);
  EXPECT_EQ(json::to_json(*c),
            R"({"repo_id":"repo","paired_at":"2026-01-01T00:00:00Z","sync_kek_wrapped":"AA==","sync_epoch":0})");

  auto missing = parse<SyncConfig>(R"({"repo_id":"repo","sync_kek_wrapped":"AA=="})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `paired_at`"), std::string::npos);
}

TEST(KdfParamsTest, RangeCheckInOrder) {
  struct Case {
    KdfParams params;
    const char* error;  // nullptr: passes
  };
  // Values are in the order m_cost, t_cost, p_cost. With {0, 0, 0} each one is out of range and
  // m_cost is the one reported, which fixes the order of the checks. The pairs around a limit show
  // where it lies: 7 fails and 8 passes for m_cost, while 65 fails for the other two. The last row
  // sits exactly on the cost limit, 1048576 * 4 = 4194304, and its p_cost of 64 plays no part in
  // that product.
  const Case cases[] = {
      {{0, 0, 0}, "m_cost out of range"},
      {{7, 1, 1}, "m_cost out of range"},
      {{4194305, 1, 1}, "m_cost out of range"},
      {{8, 0, 1}, "t_cost out of range"},
      {{8, 65, 1}, "t_cost out of range"},
      {{8, 1, 0}, "p_cost out of range"},
      {{8, 1, 65}, "p_cost out of range"},
      {{8, 1, 1}, nullptr},
      {{8, 1, 2}, nullptr},  // refused later, by the derivation
      // In range, but past what one file may make us spend.
      {{4194304, 64, 64},
       "cost above the accepted maximum (m_cost at most 1048576 KiB, m_cost \u00d7 t_cost at most 4194304)"},
      {{1048576, 4, 64}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_kdf_params(c.params);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.p_cost;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("crypto error: invalid kdf parameters: ") + c.error);
  }
  auto p = parse<KdfParams>(R"({"t_cost":3,"p_cost":4,"m_cost":262144})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (KdfParams{262144, 3, 4}));
  EXPECT_FALSE(parse<KdfParams>(R"({"m_cost":262144,"t_cost":3})"));
  // 4294967296 is 2^32, one more than 32 bits hold. It must fail while parsing, since wrapping
  // would turn it into 0; the same goes for -1 on the next line.
  EXPECT_FALSE(parse<KdfParams>(R"({"m_cost":4294967296,"t_cost":3,"p_cost":4})"));
  EXPECT_FALSE(parse<KdfParams>(R"({"m_cost":-1,"t_cost":3,"p_cost":4})"));
}

TEST(VaultFileTest, WritesThePrettyLayoutWithConditionalKeysLeftOut) {
  // The version is not set here, so the 4 in the expected text is the default of a new file.
  VaultFile f;
  f.magic = "vantrel-vault";
  f.device_id = "dev";
  f.kdf_params = {8, 1, 1};
  f.kdf_salt = Bytes(16, 0);
  f.kek_check = Bytes{1, 2, 3};
  // An empty records list is still written as [], while empty parties and entities and an unset
  // sync_config leave no key at all. The text ends at the brace, without a newline.
  EXPECT_EQ(write_vault_file(f),
            "{\n"
            "  \"magic\": \"vantrel-vault\",\n"
            "  \"version\": 4,\n"
            "  \"device_id\": \"dev\",\n"
            "  \"kdf_params\": {\n"
            "    \"m_cost\": 8,\n"
            "    \"t_cost\": 1,\n"
            "    \"p_cost\": 1\n"
            "  },\n"
            "  \"kdf_salt\": \"AAAAAAAAAAAAAAAAAAAAAA==\",\n"
            "  \"kek_check\": \"AQID\",\n"
            "  \"records\": []\n"
            "}");

  // One party is enough to bring its key into the text; the lists that stay empty remain absent.
  f.records.push_back(VaultRecord{"a", {0}, {1}});
  f.parties.push_back(VaultRecord{"p", {2}, {3}});
  const std::string text = write_vault_file(f);
  EXPECT_NE(text.find("  \"records\": [\n    {\n      \"id\": \"a\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"parties\""), std::string::npos);
  EXPECT_EQ(text.find("\"entities\""), std::string::npos);
  EXPECT_EQ(text.find("sync_config"), std::string::npos);
  auto back = read_vault_file(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);
}

TEST(VaultFileTest, ReadsAVersionOneFileWithOnlyTheRequiredKeys) {
  // Keys missing here become empty optionals or empty lists, and the version number does not
  // change what is required.
  auto f = read_vault_file(
      R"({"version":1,"kdf_params":{"m_cost":8,"t_cost":1,"p_cost":1},"kdf_salt":"AAAAAAAAAAAAAAAAAAAAAA==","records":[],"sync_config":null})");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_FALSE(f->magic);
  EXPECT_FALSE(f->device_id);
  EXPECT_FALSE(f->kek_check);
  EXPECT_FALSE(f->sync_config);
  EXPECT_TRUE(f->parties.empty());

  // Unlike parties, a missing records list is an error, so a file cut down to its header is not
  // taken for an empty vault.
  auto no_records = read_vault_file(R"({"version":4,"kdf_params":{"m_cost":8,"t_cost":1,"p_cost":1},"kdf_salt":"AAAAAAAAAAAAAAAAAAAAAA=="})");
  ASSERT_FALSE(no_records);
  EXPECT_EQ(no_records.error().kind(), VaultError::Kind::Serialization);
  EXPECT_NE(no_records.error().message().find("missing field `records`"), std::string::npos);

  // The JSON object is complete here, but the text after it makes the whole read fail.
  auto trailing = read_vault_file(R"({"version":4,"kdf_params":{"m_cost":8,"t_cost":1,"p_cost":1},"kdf_salt":"AAAAAAAAAAAAAAAAAAAAAA==","records":[]} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), VaultError::Kind::Serialization);
}

TEST(BackupFileTest, RoundTripsAndAcceptsAnyKindOnReading) {
  BackupFile b;
  b.kind = std::string(kBackupKind);
  b.created_at = "2026-01-01T00:00:00Z";
  b.kdf_params = crypto::kdf::kBackupParams;
  b.kdf_salt = Bytes(16, 7);
  b.records.push_back(BackupRecord{"id", {1}, {2}});
  const std::string text = write_backup_file(b);
  // The prefix fixes version and kind as the first two keys, with version 1 as the default.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"kind\": \"vantrel-backup\",\n")) << text;
  EXPECT_EQ(text.back(), '}');
  auto back = read_backup_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
  // A foreign kind and version are handed back as read, so judging them is up to the caller. The
  // parameters come in array form with m_cost 1, below the 8 that check_kdf_params asks for, and
  // still parse.
  auto other = read_backup_file(
      R"({"version":9,"kind":"x","created_at":"t","kdf_params":[1,2,3],"kdf_salt":"AA==","records":[]})");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->version, 9u);
}

}  // namespace
}  // namespace tresk::vault
