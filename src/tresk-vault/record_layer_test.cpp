/*
 * Checks name lookup, listing, detaching and re-sealing on vault files written to a temporary
 * directory. The fixture creates a vault, adds the given bodies in order and opens it again, so a
 * test starts from what was saved. One helper slips in a record sealed under an unrelated key,
 * which the vault can load but not open. Several tests ask the same question twice: the first
 * round fills the index of names, the second answers from it, and both must agree.
 */
#include <gtest/gtest.h>

#include <optional>

#include "tresk/base/time.hpp"
#include "tresk/vault/vault.hpp"
#include "test_support.hpp"

namespace tresk::vault {
namespace {

using namespace testing;

constexpr std::string_view kPass = "pw";

class RecordLayerTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "vault.tresk"; }

  // ADD_FAILURE is used because the ASSERT macros work only in functions that return void. The ids
  // of the added secrets are left in ids_, in the order of the bodies.
  Vault with(std::vector<VaultSecretBody> bodies) {
    if (!Vault::init(path(), pw(kPass))) ADD_FAILURE();
    ids_ = add_secrets(path(), kPass, std::move(bodies));
    auto v = Vault::open(path(), pw(kPass));
    if (!v) ADD_FAILURE() << v.error().message();
    return std::move(*v);
  }

  // Secrets "a" and "b", with a record sealed under another vault's key
  // inserted at `at`.
  auto with_foreign_record_at(std::size_t at) {
    // The returned Vault is dropped at once, so it is gone before the file is edited below.
    with({secret_body("a", "1"), secret_body("b", "2")});
    VaultFile file = load(path());
    // The record is well formed, but its key is a fresh one, so opening it fails at decryption
    // while the vault as a whole still opens.
    auto foreign = seal_body(crypto::AeadKey::generate(), "f", secret_body("x", "y"));
    // With 0 the order becomes f, a, b; with 1 it is a, f, b.
    file.records.insert(file.records.begin() + static_cast<std::ptrdiff_t>(at), *foreign);
    store(path(), file);
    return Vault::open(path(), pw(kPass));
  }

  // Setting deleted_at is what puts a body in the trash; name and value stay as they are.
  static VaultSecretBody trashed(std::string name, std::string_view value) {
    VaultSecretBody b = secret_body(std::move(name), value);
    b.deleted_at = "2026-02-01T00:00:00Z";
    return b;
  }

  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
  // Ids of the secrets in file order, so ids_[1] belongs to the second body passed to with.
  std::vector<std::string> ids_;
};

TEST_F(RecordLayerTest, LiveLookupSkipsTheTrashAndComparesNamesExactly) {
  Vault v = with({trashed("db", "old"), secret_body("db", "new"), secret_body("DB", "upper")});
  auto found = v.find_live_body("db");
  ASSERT_TRUE(found);
  // Position 0 has the same name but is in the trash, so the live search goes on to 1.
  EXPECT_EQ(found->first, 1u);
  EXPECT_EQ(base::as_view(found->second.value), "new");
  EXPECT_EQ(v.describe("db")->id, ids_[1]);
  EXPECT_EQ(v.describe("DB")->id, ids_[2]);
  // Case counts, and the message repeats the name as it was asked for.
  EXPECT_EQ(v.describe("Db").error().message(), "secret not found: Db");
  // A leading space is not trimmed away either.
  EXPECT_EQ(v.describe(" db").error().kind(), VaultError::Kind::NotFound);

  // The flag picks the side: false lists the two live secrets in file order, true lists only the
  // trashed one.
  auto live = v.list_metadata(false);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, ids_[1]);
  auto trash = v.list_metadata(true);
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0].id, ids_[0]);
  EXPECT_EQ(trash[0].deleted_at, "2026-02-01T00:00:00Z");
}

TEST_F(RecordLayerTest, ADamagedRecordEndsTheLookupButNotTheListing) {
  // The foreign record comes before the wanted one.
  auto v = with_foreign_record_at(0);
  ASSERT_TRUE(v);
  // The order is f, a, b, so the search for "b" must first read position 0 and stops there with
  // its error.
  auto d = v->describe("b");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "crypto error: aead decryption failed");
  auto listed = v->list_metadata(false);
  // The listing passes over the record that does not open and still shows both others.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "a");
}

TEST_F(RecordLayerTest, NameSearchFindsTheFirstNamesakeLiveOrTrashed) {
  Vault v = with({secret_body("a", "1"), trashed("db", "old"), secret_body("db", "new")});
  for (int round = 0; round < 2; ++round) {  // the second round answers from what the first saw
    SCOPED_TRACE(round);
    auto db = v.find_named("db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->has_value());
    // The trashed namesake at 1 comes before the live one at 2, so a search that takes both kinds
    // stops at it; the live search below gives 2.
    EXPECT_EQ(**db, std::pair(std::size_t{1}, false));
    EXPECT_EQ(v.find_named("a")->value(), std::pair(std::size_t{0}, true));
    EXPECT_FALSE(v.find_named("A")->has_value());
    EXPECT_EQ(v.find_live_body("db")->first, 2u);
    EXPECT_EQ(base::as_view(v.find_live_body("db")->second.value), "new");
  }
}

TEST_F(RecordLayerTest, NameSearchFollowsEnvelopesChangedInPlace) {
  Vault v = with({secret_body("a", "1"), secret_body("b", "2")});
  ASSERT_EQ(v.find_named("a")->value().second, true);
  ASSERT_TRUE(v.soft_delete("a", 7));
  // The record stays at position 0 but its envelope is a new one, so the remembered live flag has
  // to change with it.
  EXPECT_EQ(v.find_named("a")->value(), std::pair(std::size_t{0}, false));
  EXPECT_EQ(v.find_live_body("a").error().kind(), VaultError::Kind::NotFound);
  ASSERT_TRUE(v.restore("a"));
  EXPECT_EQ(v.find_named("a")->value().second, true);

  // Another device's body under the same id replaces the name.
  ASSERT_TRUE(v.apply_remote_body(ids_[1], secret_body("c", "3")));
  // The old name must be gone from the index, not merely joined by the new one.
  EXPECT_FALSE(v.find_named("b")->has_value());
  EXPECT_EQ(v.find_named("c")->value(), std::pair(std::size_t{1}, true));
  EXPECT_EQ(base::as_view(v.find_live_body("c")->second.value), "3");

  // Every wrapped key changes here, so no entry matches its envelope any more and the names must
  // be learned again.
  ASSERT_TRUE(v.rotate_passphrase(pw("another")));
  EXPECT_EQ(v.find_named("c")->value(), std::pair(std::size_t{1}, true));
  // A new secret goes to the end, after positions 0 and 1.
  ASSERT_TRUE(v.add("d", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("4")));
  EXPECT_EQ(v.find_named("d")->value(), std::pair(std::size_t{2}, true));
}

TEST_F(RecordLayerTest, NameSearchFollowsRecordsThatMove) {
  Vault v = with({secret_body("a", "1"), trashed("b", "2"), secret_body("c", "3")});
  EXPECT_EQ(v.find_named("c")->value(), std::pair(std::size_t{2}, true));
  // Takes out position 1, so "c" moves from 2 to 1. An index that kept old positions would point
  // past the end of the list.
  ASSERT_TRUE(v.purge("b"));
  EXPECT_FALSE(v.find_named("b")->has_value());
  EXPECT_EQ(v.find_named("c")->value(), std::pair(std::size_t{1}, true));
  EXPECT_EQ(base::as_view(v.find_live_body("c")->second.value), "3");
  // The name is free again, and its new record is appended at 2 instead of returning to its old
  // place.
  ASSERT_TRUE(v.add("b", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("4")));
  EXPECT_EQ(v.find_named("b")->value(), std::pair(std::size_t{2}, true));
}

// With the order a, f, b, a search fails once it has to pass position 1. That includes "zz", which
// no record has: its absence cannot be told while one name is unknown. The second round shows that
// a failure is not remembered as "not found".
TEST_F(RecordLayerTest, ARecordThatDoesNotOpenFailsEverySearchAtItsPlace) {
  auto v = with_foreign_record_at(1);
  ASSERT_TRUE(v);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(v->find_named("a")->value(), std::pair(std::size_t{0}, true));  // before the damage
    EXPECT_EQ(v->find_named("b").error().message(), "crypto error: aead decryption failed");
    EXPECT_EQ(v->find_live_body("zz").error().message(), "crypto error: aead decryption failed");
  }
}

// Warming remembers what opens and leaves a damaged record for the searches
// that reach it, whether it stands first, between or last.
TEST_F(RecordLayerTest, AWarmedVaultSearchesAsAColdOne) {
  // The orders are f, a, b for 0, then a, f, b for 1, and a, b, f for 2.
  for (const std::size_t at : {0, 1, 2}) {
    SCOPED_TRACE(at);
    with({secret_body("a", "1"), trashed("b", "2")});
    VaultFile file = load(path());
    auto foreign = seal_body(crypto::AeadKey::generate(), "f", secret_body("x", "y"));
    file.records.insert(file.records.begin() + static_cast<std::ptrdiff_t>(at), *foreign);
    store(path(), file);
    auto v = Vault::open(path(), pw(kPass));
    ASSERT_TRUE(v) << v.error().message();
    v->warm();
    for (int round = 0; round < 2; ++round) {
      for (const std::string_view name : {"a", "b"}) {
        auto found = v->find_named(name);
        // Where the name stands once the foreign record is in: "a" moves to 1 only when that
        // record is first, and "b" stays at 1 only when it is last.
        const std::size_t index = name == "a" ? (at == 0 ? 1 : 0) : (at == 2 ? 1 : 2);
        // The damaged record comes before the wanted one, so the search must fail. With it at 1,
        // "a" at 0 is found and "b" at 2 is not.
        if (at <= index) {
          EXPECT_EQ(found.error().message(), "crypto error: aead decryption failed") << name;
        } else {
          ASSERT_TRUE(found) << name << ": " << found.error().message();
          // Only "a" is live, as "b" was added to the trash.
          EXPECT_EQ(found->value(), std::pair(index, name == "a")) << name;
        }
      }
      EXPECT_EQ(v->find_live_body("zz").error().message(), "crypto error: aead decryption failed");
    }
    // Assigning an error destroys the Vault before its file is removed, so the next turn can
    // create a new one at the same path.
    v = std::unexpected(VaultError::not_found("closed"));
    std::filesystem::remove(path());
  }
}

// A detached body is what a holder opens after releasing its lock: found
// as find_live_body finds it, and still openable once the Vault is gone
// (a lock of the daemon meanwhile), but only as its own record.
TEST_F(RecordLayerTest, ADetachedBodyIsTheLiveBodyAndOpensWithoutItsVault) {
  // Declared outside the block so that it outlives the Vault made inside it.
  std::optional<DetachedBody> detached;
  {
    Vault v = with({trashed("db", "old"), secret_body("db", "new"), secret_body("other", "x")});
    auto d = v.detach_live_body("db");
    ASSERT_TRUE(d) << d.error().message();
    // The live "db" is the second record; the trashed one before it is passed over, as in the
    // other live searches.
    EXPECT_EQ(d->record_id, ids_[1]);
    detached = std::move(*d);

    EXPECT_EQ(v.detach_live_body("Db").error().message(), "secret not found: Db");
    EXPECT_EQ(v.detach_live_body("gone").error().kind(), VaultError::Kind::NotFound);
  }
  auto body = open_detached(*detached);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->name, "db");
  EXPECT_EQ(base::as_view(body->value), "new");

  // The right key and the right bytes under another record's id must fail, which shows that the id
  // takes part in the authentication.
  DetachedBody other_id{detached->dek.clone(), ids_[2], detached->sealed_body};
  EXPECT_EQ(open_detached(other_id).error().message(), "crypto error: aead decryption failed");
  DetachedBody altered{detached->dek.clone(), detached->record_id, detached->sealed_body};
  // One flipped bit in the middle of the sealed body is enough to make it fail.
  altered.sealed_body[altered.sealed_body.size() / 2] ^= 1;
  EXPECT_EQ(open_detached(altered).error().message(), "crypto error: aead decryption failed");
}

TEST_F(RecordLayerTest, DetachingStopsAtADamagedRecordAsTheLookupDoes) {
  auto v = with_foreign_record_at(1);
  ASSERT_TRUE(v);
  // "a" stands before the foreign record at 1, so it can still be detached, while "b" lies behind
  // it.
  EXPECT_TRUE(v->detach_live_body("a"));
  EXPECT_EQ(v->detach_live_body("b").error().message(), "crypto error: aead decryption failed");
}

TEST_F(RecordLayerTest, StampAndSealSetsTimeAndDevice) {
  Vault v = with({});
  // Taken before the seal, so the stamp may be equal to it but not earlier.
  const std::string before = base::now_ts();
  auto record = v.stamp_and_seal("id-1", secret_body("n", "v"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "id-1");
  auto body = open_body(v.kek(), *record);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->device_id, v.device_id());
  ASSERT_TRUE(body->updated_at);
  // Compares points in time, not the text of the timestamps.
  EXPECT_TRUE(base::compare_instants(*base::parse_rfc3339(*body->updated_at), *base::parse_rfc3339(before)) >= 0);
}

TEST_F(RecordLayerTest, ResealWithKeepsIdAndPlaceAndSaves) {
  Vault v = with({secret_body("a", "1"), secret_body("b", "2"), secret_body("c", "3")});
  // A copy, since the re-seal replaces the record in the list.
  const VaultRecord old = v.records()[1];
  auto found = v.find_live_body("b");
  ASSERT_TRUE(found);
  std::vector<SecretField> fields;
  // The numbers 5, 2, 2 are given out of order and with a tie. The metadata sorts by them, keeps
  // "x" before "y" as they were given, and renumbers the three as 0, 1, 2.
  fields.push_back(SecretField{"z", FieldKind::Text, std::nullopt, 5, bytes("five")});
  fields.push_back(SecretField{"x", FieldKind::Url, "X", 2, bytes("two")});
  fields.push_back(SecretField{"y", FieldKind::Note, std::nullopt, 2, bytes("two again")});
  auto meta = v.reseal_with(found->first, found->second, SecretKind::Login, std::move(fields));
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->id, old.id);
  EXPECT_EQ(meta->kind, SecretKind::Login);
  ASSERT_EQ(meta->fields.size(), 3u);
  EXPECT_EQ(meta->fields[0], (proto::SecretFieldMeta{"x", FieldKind::Url, "X", 0}));
  EXPECT_EQ(meta->fields[1], (proto::SecretFieldMeta{"y", FieldKind::Note, std::nullopt, 1}));
  EXPECT_EQ(meta->fields[2], (proto::SecretFieldMeta{"z", FieldKind::Text, std::nullopt, 2}));

  ASSERT_EQ(v.records().size(), 3u);
  EXPECT_EQ(v.records()[1].id, old.id);
  // Same id, but both the key wrapping and the body are new, as a re-seal does not reuse the old
  // key.
  EXPECT_NE(v.records()[1].wrapped_dek, old.wrapped_dek);
  EXPECT_NE(v.records()[1].sealed_body, old.sealed_body);

  // Reads the file again, so the checks below cover what was saved and not only what is in memory.
  auto reopened = Vault::open(path(), pw(kPass));
  ASSERT_TRUE(reopened);
  auto body = reopened->find_live_body("b");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->first, 1u);
  EXPECT_EQ(body->second.device_id, v.device_id());
  EXPECT_EQ(body->second.fields.size(), 3u);
  // Changing kind and fields leaves the value as it was.
  EXPECT_EQ(base::as_view(body->second.value), "2");
}

TEST_F(RecordLayerTest, MetadataViewCarriesNoValuesAndComputesRotation) {
  VaultSecretBody b = secret_body("r", "v");
  b.rotation_interval_days = 90;
  VaultSecretBody c = secret_body("s", "v");
  c.rotation_interval_days = 30;
  c.rotation_last_rotated_at = "2026-01-01T00:00:00Z";
  c.pinned = true;
  c.tags = {"x"};
  Vault v = with({b, c});
  // An interval alone gives no rotation view: "r" has 90 days but no date to count them from.
  EXPECT_FALSE(v.describe("r")->rotation);
  auto s = v.describe("s");
  ASSERT_TRUE(s->rotation);
  EXPECT_EQ(s->rotation->interval_days, 30u);
  // Thirty days after 1 January is 31 January, at the same time of day.
  EXPECT_EQ(s->rotation->next_due_at, "2026-01-31T00:00:00Z");
  const proto::SecretMeta wire = s->to_wire();
  EXPECT_EQ(wire.name, "s");
  EXPECT_TRUE(wire.pinned);
  EXPECT_EQ(wire.tags, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace tresk::vault
