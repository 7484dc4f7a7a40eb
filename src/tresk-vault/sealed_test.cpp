/*
 * Checks sealing and opening with real keys: what is sealed comes back equal, and a record that
 * was altered, mixed with another or opened with the wrong key is refused. Failures are sorted by
 * kind, since a decryption failure and a plaintext of the wrong type must stay distinguishable.
 * Keys are generated per test, so assertions rest on sizes, equality and errors and not on fixed
 * ciphertext.
 */
#include "tresk/vault/sealed.hpp"

#include <gtest/gtest.h>

#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/vault.hpp"
#include "test_support.hpp"

namespace tresk::vault {
namespace {

using testing::secret_body;

constexpr std::string_view kIdA = "0b6f3c1e-8a4d-4f7e-9c2b-1d3e5f7a9b0c";
constexpr std::string_view kIdB = "6a1e2d3c-4b5a-4968-8776-655443322110";

// Compares the whole message, so each decryption failure must read the same whichever part was
// wrong.
bool is_aead_failure(const VaultError& e) {
  return e.kind() == VaultError::Kind::Crypto && e.message() == "crypto error: aead decryption failed";
}

TEST(SealedTest, SecretBodyRoundTripsUnderItsOwnId) {
  const auto kek = crypto::AeadKey::generate();
  // Both calls get the same key, id and body, so any difference between the results comes from the
  // random draw.
  auto r1 = seal_body(kek, kIdA, secret_body("db", "hunter2"));
  auto r2 = seal_body(kek, kIdA, secret_body("db", "hunter2"));
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->id, kIdA);
  // 72 is a 32-byte data key plus 40 bytes of overhead, the same 40 that the sealed body adds to
  // its JSON below.
  EXPECT_EQ(r1->wrapped_dek.size(), 72u);
  EXPECT_NE(r1->wrapped_dek, r2->wrapped_dek);  // a fresh data key per seal
  EXPECT_NE(r1->sealed_body, r2->sealed_body);
  EXPECT_EQ(r1->sealed_body.size(), write_secret_body(secret_body("db", "hunter2")).size() + 40);
  auto b = open_body(kek, *r1);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, secret_body("db", "hunter2"));
}

TEST(SealedTest, AnyTamperingOrMixUpFailsToOpen) {
  const auto kek = crypto::AeadKey::generate();
  const VaultRecord a = *seal_body(kek, kIdA, secret_body("a", "1"));
  const VaultRecord b = *seal_body(kek, kIdB, secret_body("b", "2"));

  std::vector<std::pair<std::string, VaultRecord>> cases;
  // The wrapped key and the body belong together here, so the foreign id is the one thing left to
  // fail on.
  cases.push_back({"body moved to another id", VaultRecord{a.id, b.wrapped_dek, b.sealed_body}});
  cases.push_back({"ids swapped", VaultRecord{b.id, a.wrapped_dek, a.sealed_body}});
  // Both wrapped keys unwrap under this kek, so the refusal has to come from decrypting the body
  // with the other record's data key.
  cases.push_back({"data keys swapped", VaultRecord{a.id, b.wrapped_dek, a.sealed_body}});
  // Takes the bytes by value, so each case changes one bit of a copy and the record itself stays
  // intact for the next.
  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  cases.push_back({"body nonce", VaultRecord{a.id, a.wrapped_dek, flipped(a.sealed_body, 0)}});
  cases.push_back({"body ciphertext", VaultRecord{a.id, a.wrapped_dek, flipped(a.sealed_body, 30)}});
  cases.push_back({"body tag", VaultRecord{a.id, a.wrapped_dek, flipped(a.sealed_body, a.sealed_body.size() - 1)}});
  cases.push_back({"dek nonce", VaultRecord{a.id, flipped(a.wrapped_dek, 3), a.sealed_body}});
  // Index 71 is the last of the 72 bytes.
  cases.push_back({"dek tag", VaultRecord{a.id, flipped(a.wrapped_dek, 71), a.sealed_body}});
  // 39 bytes are one fewer than the overhead alone, so there is no room even for an empty body.
  // Such input must give the ordinary failure and not a read past the end.
  cases.push_back({"truncated body", VaultRecord{a.id, a.wrapped_dek, Bytes(a.sealed_body.begin(), a.sealed_body.begin() + 39)}});
  cases.push_back({"truncated dek", VaultRecord{a.id, Bytes(a.wrapped_dek.begin(), a.wrapped_dek.end() - 1), a.sealed_body}});
  cases.push_back({"empty", VaultRecord{a.id, {}, {}}});
  for (const auto& [what, record] : cases) {
    auto opened = open_body(kek, record);
    ASSERT_FALSE(opened) << what;
    EXPECT_TRUE(is_aead_failure(opened.error())) << what << ": " << opened.error().message();
  }

  const auto other = crypto::AeadKey::generate();
  auto wrong_key = open_body(other, a);
  ASSERT_FALSE(wrong_key);
  EXPECT_TRUE(is_aead_failure(wrong_key.error()));
}

TEST(SealedTest, DataKeyOfWrongLengthIsRefused) {
  const auto kek = crypto::AeadKey::generate();
  VaultRecord a = *seal_body(kek, kIdA, secret_body("a", "1"));
  const std::vector<std::uint8_t> short_key(31, 7);
  const std::string_view label = crypto::vault::kDekWrapLabel;
  // The short key is sealed under the right kek and label, so its decryption has nothing to object
  // to and the length of 31 is what gets it refused. The error still has to look like any other
  // decryption failure.
  a.wrapped_dek = crypto::aead::seal(kek, testing::pw(label), short_key);
  auto opened = open_body(kek, a);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(is_aead_failure(opened.error()));
}

TEST(SealedTest, APlaintextThatIsNotASecretBodyIsASerializationError) {
  const auto kek = crypto::AeadKey::generate();
  proto::Party party;
  party.id = std::string(kIdA);
  party.name = "Acme";
  party.created_at = "t";
  auto record = seal_value(kek, kIdA, party);
  ASSERT_TRUE(record);
  auto as_secret = open_body(kek, *record);
  ASSERT_FALSE(as_secret);
  EXPECT_EQ(as_secret.error().kind(), VaultError::Kind::Serialization);
  // Reaching the parser proves that decryption worked. The word it rejects comes from a part of
  // the party that the test leaves at its default.
  EXPECT_NE(as_secret.error().message().find("unknown variant `organization`"), std::string::npos)
      << as_secret.error().message();

  auto back = open_party(kek, *record);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, party);
  // Parties are bound to their id in the same way as secret bodies.
  EXPECT_FALSE(open_party(kek, VaultRecord{std::string(kIdB), record->wrapped_dek, record->sealed_body}));
}

TEST(SealedTest, EntityBodiesRoundTrip) {
  const auto kek = crypto::AeadKey::generate();
  proto::Project project;
  project.id = std::string(kIdB);
  project.name = "Web";
  project.slug = "web";
  project.created_at = "t";
  auto record = seal_value(kek, kIdB, VaultEntityBody::of(project));
  ASSERT_TRUE(record);
  auto back = open_entity(kek, *record);
  ASSERT_TRUE(back) << back.error().message();
  // The kind and the filled member must agree after reading: project is set and space stays empty.
  EXPECT_EQ(back->entity, EntityBodyKind::Project);
  ASSERT_TRUE(back->project);
  EXPECT_EQ(*back->project, project);
  EXPECT_FALSE(back->space);
}

}  // namespace
}  // namespace tresk::vault
