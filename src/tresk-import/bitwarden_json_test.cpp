#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/import/import.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using testing::MemorySink;

class BitwardenJson : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = testing::read_testdata("bitwarden.json");
    auto read = read_bitwarden_json(text_, "bitwarden.json");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    items_ = std::move(*read);
  }
  std::string text_;
  Items items_;
};

TEST_F(BitwardenJson, LoginWithTotpCustomFieldsAndFolder) {
  ASSERT_EQ(items_.size(), 7u);
  const ImportItem& gl = items_[0];
  EXPECT_EQ(gl.origin, "line 8");
  EXPECT_EQ(gl.name, "GitLab");
  EXPECT_EQ(gl.kind, SecretKind::Login);
  EXPECT_EQ(gl.value.view(), "gl-pass");
  EXPECT_EQ(testing::value_of(gl, "username"), "dev@example.com");
  EXPECT_EQ(testing::value_of(gl, "url"), "https://gitlab.com/users/sign_in");
  EXPECT_EQ(testing::value_of(gl, "otp"), "otpauth://totp/GitLab:dev?secret=JBSWY3DPEHPK3PXP");
  EXPECT_EQ(testing::field_of(gl, "otp")->kind, FieldKind::Totp);
  // A hidden custom field is a password field; the others read as notes; a
  // linked one holds nothing of its own.
  ASSERT_NE(testing::field_of(gl, "pin"), nullptr);
  EXPECT_EQ(testing::field_of(gl, "pin")->kind, FieldKind::Password);
  EXPECT_EQ(testing::field_of(gl, "pin")->label, "PIN");
  EXPECT_EQ(testing::value_of(gl, "pin"), "4321");
  EXPECT_EQ(gl.fields.size(), 4u);
  // A folder name with a space is no tag: the notes keep it as it was.
  EXPECT_EQ(gl.notes.view(),
            "Main account\n\nURL: https://gitlab.example.com\nSecurity question: first pet\nRemember me: true\n"
            "Folder: Work Stuff");
  EXPECT_TRUE(gl.pinned);
  EXPECT_TRUE(gl.tags.empty());
  // The old passwords have no place in the vault and go nowhere else.
  EXPECT_EQ(gl.notes.view().find("old-gl-pass"), std::string_view::npos);
}

TEST_F(BitwardenJson, SecureNoteCardIdentityAndSshKey) {
  const ImportItem& note = items_[1];
  EXPECT_EQ(note.kind, SecretKind::SecureNote);
  EXPECT_EQ(note.value.view(), "Call Bob.\nThen the bank.");
  EXPECT_TRUE(note.notes.empty());

  const ImportItem& card = items_[2];
  EXPECT_EQ(card.name, "Visa Ünïcode");
  EXPECT_EQ(card.kind, SecretKind::CreditCard);
  EXPECT_EQ(card.value.view(), "4111111111111111");
  EXPECT_EQ(testing::value_of(card, "cardholder"), "Jane Doe");
  EXPECT_EQ(testing::value_of(card, "cvv"), "123");
  EXPECT_EQ(testing::field_of(card, "cvv")->kind, FieldKind::Password);
  EXPECT_EQ(testing::value_of(card, "expiration"), "07/29");
  EXPECT_EQ(card.notes.view(), "Brand: Visa\nFolder: Привет");

  const ImportItem& me = items_[3];
  EXPECT_EQ(me.kind, SecretKind::Identity);
  EXPECT_EQ(me.value.view(), "Dr Jane Doe");
  EXPECT_EQ(testing::value_of(me, "email"), "jane@example.com");
  EXPECT_EQ(testing::field_of(me, "email")->kind, FieldKind::Email);
  EXPECT_EQ(testing::value_of(me, "phone"), "+1 555 0100");
  EXPECT_EQ(testing::value_of(me, "address"), "1 Main St\nSpringfield, IL 62701\nUS");
  EXPECT_EQ(testing::value_of(me, "ssn"), "123-45-6789");
  EXPECT_EQ(testing::field_of(me, "ssn")->kind, FieldKind::Password);
  EXPECT_EQ(testing::value_of(me, "license_number"), "D123");
  EXPECT_EQ(testing::field_of(me, "passport_number"), nullptr);
  EXPECT_EQ(me.notes.view(), "Company: Acme\nUsername: jdoe");
  EXPECT_EQ(me.notes.view().find("123-45-6789"), std::string_view::npos);

  const ImportItem& key = items_[4];
  EXPECT_EQ(key.kind, SecretKind::SshKey);
  EXPECT_TRUE(key.value.view().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_EQ(testing::value_of(key, "public_key"), "ssh-ed25519 AAAAC3 deploy");
  EXPECT_EQ(key.notes.view(), "Fingerprint: SHA256:abc");
}

TEST_F(BitwardenJson, DuplicatesPasskeysAndNamelessItems) {
  const ImportItem& second = items_[5];
  EXPECT_EQ(second.name, "GitLab (2)");
  EXPECT_EQ(second.value.view(), "gl-pass-2");
  EXPECT_EQ(second.remarks,
            (std::vector<std::string>{"its passkey is not imported; the vault does not hold passkeys",
                                      "renamed from 'GitLab': another item of the export has that name"}));
  EXPECT_EQ(second.notes.view().find("secret-key-material"), std::string_view::npos);

  const ImportItem& nameless = items_[6];
  EXPECT_EQ(nameless.problem, "the item has no name; not imported");

  MemorySink sink;
  auto got = send_items(std::move(items_), ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 6 secrets, skipped 0, errored 1");
  EXPECT_EQ(got->notes, (std::vector<std::string>{
                            "line 71 'GitLab (2)': its passkey is not imported; the vault does not hold passkeys",
                            "line 71 'GitLab (2)': renamed from 'GitLab': another item of the export has that name",
                            "line 78: the item has no name; not imported",
                        }));
  EXPECT_EQ(sink.secrets["GitLab"].notes,
            "Main account\n\nURL: https://gitlab.example.com\nSecurity question: first pet\nRemember me: true\n"
            "Folder: Work Stuff");
  EXPECT_EQ(sink.secrets["GitLab"].field_value("pin"), "4321");
}

// Folders and collections become tags where the vault's tag rule takes
// their names; any other name stays in the notes exactly as it was.
TEST(BitwardenJsonGroups, NamesThatFitAreTagsTheOthersAreKeptInTheNotes) {
  const std::string text = R"({"folders": [{"id": "f", "name": "Privat – Familie"}, {"id": "g", "name": "Work"}],
    "collections": [{"id": "c1", "name": "Engineering"}, {"id": "c2", "name": "Ops Team"},
                    {"id": "c3", "name": "infra/prod"}],
    "items": [
      {"type": 2, "name": "A", "notes": "n", "folderId": "f", "collectionIds": ["c1", "c2", "c3", "missing"]},
      {"type": 2, "name": "B", "notes": "n", "folderId": "g", "collectionIds": null}
    ]})";
  auto got = read_bitwarden_json(text, "bw.json");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].tags, (std::vector<std::string>{"engineering", "infra/prod"}));
  EXPECT_EQ((*got)[0].notes.view(), "Folder: Privat – Familie\nCollection: Ops Team");
  EXPECT_EQ((*got)[1].tags, (std::vector<std::string>{"work"}));
  EXPECT_TRUE((*got)[1].notes.empty());
}

TEST(BitwardenJsonErrors, MalformedAndEncryptedExportsChangeNothingAndNeverQuoteValues) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"cut short", "{\"items\": [{\"type\": 1, \"name\": \"A\", \"login\": {\"password\": \"hunter2\"",
       "bw.json: not a valid export: EOF while parsing an object at line 1 column 67"},
      {"items not a list", "{\"items\": \"hunter2\"}",
       "bw.json: not a valid export: invalid type: a string, expected a sequence at line 1 column 19"},
      {"items a number (a PIN, say)", "{\"items\": 4321}",
       "bw.json: not a valid export: invalid type: an integer, expected a sequence at line 1 column 14"},
      {"an item not an object", "{\"items\": [\n[\"hunter2\"]]}",
       "bw.json: not a valid export: invalid type: sequence, expected struct BitwardenItem at line 2 column 11"},
      {"login not an object", "{\"items\": [{\"type\": 1, \"name\": \"A\", \"login\": \"hunter2\"}]}",
       "bw.json: not a valid export: invalid type: a string, expected struct BitwardenLogin at line 1 column 54"},
      {"a top-level array", "[]",
       "bw.json: not a valid export: invalid type: sequence, expected struct BitwardenExport at line 1 column 2"},
      {"no items", "{\"folders\": []}", "bw.json: no \"items\" list; is this a Bitwarden JSON export?"},
      {"encrypted", "{\"encrypted\": true, \"encKeyValidation_DO_NOT_EDIT\": \"2.x|y\", \"items\": []}",
       "bw.json: this Bitwarden export is encrypted; export the vault again in the .json format (not the "
       "encrypted one)"},
      {"password protected", "{\"encrypted\": true, \"passwordProtected\": true, \"data\": \"2.x\"}",
       "bw.json: this Bitwarden export is encrypted; export the vault again in the .json format (not the "
       "encrypted one)"},
      {"empty file", "", "bw.json: not a valid export: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_bitwarden_json(c.text, "bw.json");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ImportError::Kind::Malformed);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos);
    EXPECT_EQ(got.error().message().find("4321"), std::string::npos);
  }
}

}  // namespace
}  // namespace tresk::import
