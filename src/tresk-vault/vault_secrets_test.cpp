/*
 * Drives adding, updating, duplicating and history restore through the fixture's vault, and checks
 * both what callers see and what the sealed body holds, which stored_body opens. Many tests call
 * reopen() between a change and its check, so that the result has to come from the saved file and
 * not from memory. Error messages are compared word for word, which makes their wording part of
 * the contract. The last two tests leave the ordinary path: one makes saving fail, the other
 * plants a record the vault cannot open.
 */
#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"
#include "vault_fixture.hpp"

namespace tresk::vault::testing {
namespace {

using SecretsTest = VaultTest;

// Approval is the one default here that add sets itself; no tags, no never_reveal and no deletion
// mark come from a fresh body.
TEST_F(SecretsTest, AddStoresANewLiveSecretWithDefaults) {
  ASSERT_TRUE(v().add("db", SecretKind::Password, std::string("prod"), std::string("backups"), bytes("hunter2")));
  reopen();
  auto m = v().describe("db");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(base::is_uuid_v4(m->id)) << m->id;
  EXPECT_EQ(m->kind, SecretKind::Password);
  EXPECT_EQ(m->scope, "prod");
  EXPECT_EQ(m->purpose, "backups");
  EXPECT_EQ(m->approval, ApprovalMode::Always);
  EXPECT_FALSE(m->never_reveal);
  EXPECT_TRUE(m->tags.empty());
  EXPECT_FALSE(m->deleted_at);

  const VaultSecretBody b = stored_body("db");
  EXPECT_EQ(text_of(b.value), "hunter2");
  EXPECT_TRUE(b.history.empty());
  EXPECT_EQ(b.device_id, v().device_id());
  ASSERT_TRUE(b.updated_at);
  // Timestamps are compared as text. Equality is allowed, because creation and sealing can fall on
  // the same instant.
  EXPECT_GE(*b.updated_at, b.created_at);
  EXPECT_FALSE(b.last_used_at);
}

TEST_F(SecretsTest, AddRefusesLiveAndTrashedNamesakesButNotNearNames) {
  add("api");
  auto again = v().add("api", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "secret already exists: api");

  // From here the name belongs to a trashed secret, which takes the other branch in add and yields
  // the longer message with the hint.
  ASSERT_TRUE(v().soft_delete("api", 30));
  auto trashed = v().add("api", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("x"));
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error().message(),
            "secret already exists: api (soft-deleted \u2014 use restore or purge first)");

  // Exact bytes: case and surrounding spaces make other names; empty is a name.
  add("API");
  add(" api");
  add("", "");
  reopen();
  // Four records exist by now, but the trashed "api" is left out of this listing, which leaves
  // "API", " api" and "".
  EXPECT_EQ(v().list_metadata(false).size(), 3u);
  EXPECT_EQ(text_of(*v().get_value("")), "");
}

// Six updates push v0 to v5, one more than the history holds, so v0 drops out as the oldest.
TEST_F(SecretsTest, UpdateKeepsFormerValuesAndCapsHistoryAtFive) {
  add("k", "v0");
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(v().update("k", bytes("v" + std::to_string(i))));
    reopen();
  }
  EXPECT_EQ(text_of(*v().get_value("k")), "v6");
  const VaultSecretBody b = stored_body("k");
  ASSERT_EQ(b.history.size(), 5u);
  // The newest former value comes first: index 0 holds v5 and index 4 holds v1.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(text_of(b.history[i].value), "v" + std::to_string(5 - i));
  ASSERT_TRUE(b.last_used_at);

  auto rows = v().history_list("k");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].index, 0u);
  EXPECT_EQ((*rows)[4].index, 4u);
  EXPECT_EQ((*rows)[0].replaced_at, b.history[0].replaced_at);
  // The row carries the length but not the value; 2 is the byte count of "v5".
  EXPECT_EQ(base::json::to_json((*rows)[0]),
            R"({"index":0,"replaced_at":")" + b.history[0].replaced_at + R"(","length":2})");
}

TEST_F(SecretsTest, UpdateWithSameOrFromEmptyValueAddsNoHistoryButStillReseals) {
  add("e", "");
  // The value being replaced is empty, so there is nothing worth keeping and the history stays
  // empty.
  ASSERT_TRUE(v().update("e", bytes("first")));
  EXPECT_TRUE(stored_body("e").history.empty());

  // Sets an interval before the second update, as only a secret with one has a rotation clock to
  // restart.
  ASSERT_TRUE(v().set_rotation("e", 30, false));
  const VaultSecretBody before = stored_body("e");
  const VaultRecord record_before = v().records()[0];
  ASSERT_TRUE(v().update("e", bytes("first")));
  reopen();
  const VaultSecretBody after = stored_body("e");
  EXPECT_TRUE(after.history.empty());
  // A different wrapped key proves that the record was sealed anew although the value did not
  // change.
  EXPECT_NE(v().records()[0].wrapped_dek, record_before.wrapped_dek);
  EXPECT_GE(*after.updated_at, *before.updated_at);
  EXPECT_GE(*after.last_used_at, *before.last_used_at);
  // With an interval, every update restarts the rotation clock.
  ASSERT_TRUE(after.rotation_last_rotated_at);
  // Both fields take the same stamp inside update, so exact equality can be expected.
  EXPECT_EQ(after.rotation_last_rotated_at, after.last_used_at);
  EXPECT_NE(after.rotation_last_rotated_at, before.rotation_last_rotated_at);
}

TEST_F(SecretsTest, UpdateAppliesKindAndThreeWayScopeAndPurpose) {
  ASSERT_TRUE(v().add("s", SecretKind::ApiKey, std::string("sc"), std::string("pu"), bytes("1")));
  // Keep leaves scope at "sc", while clear removes the purpose. Passing a kind replaces the old
  // one.
  ASSERT_TRUE(v().update("s", bytes("2"), SecretKind::Token, keep<std::string>(), clear<std::string>()));
  reopen();
  auto m = v().describe("s");
  EXPECT_EQ(m->kind, SecretKind::Token);
  EXPECT_EQ(m->scope, "sc");
  EXPECT_FALSE(m->purpose);
  // An absent kind is no change, so Token from the previous update must survive.
  ASSERT_TRUE(v().update("s", bytes("3"), std::nullopt, set_to(std::string("new")), keep<std::string>()));
  EXPECT_EQ(v().describe("s")->scope, "new");
  EXPECT_EQ(v().describe("s")->kind, SecretKind::Token);
}

TEST_F(SecretsTest, OperationsOnTrashedOrUnknownNamesAreNotFound) {
  add("gone");
  ASSERT_TRUE(v().soft_delete("gone", 30));
  // "gone" is in the trash, "missing" never existed and "GONE" differs in case; callers get the
  // same answer for all three.
  for (std::string_view name : {"gone", "missing", "GONE"}) {
    auto u = v().update(name, bytes("x"));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), "secret not found: " + std::string(name));
    EXPECT_EQ(v().get_value(name).error().kind(), VaultError::Kind::NotFound);
    EXPECT_EQ(v().history_list(name).error().kind(), VaultError::Kind::NotFound);
  }
}

TEST_F(SecretsTest, HistoryRestoreSwapsValuesAndChecksTheIndex) {
  add("r", "A");
  ASSERT_TRUE(v().update("r", bytes("B")));  // history: A
  ASSERT_TRUE(v().update("r", bytes("C")));  // history: B, A

  // Two entries make 0 and 1 the valid indexes, so 2 is the first one outside the range.
  auto out = v().history_restore("r", 2);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "invalid input: history index 2 out of range (have 2)");

  auto m = v().history_restore("r", 1);  // A back
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->name, "r");
  reopen();
  EXPECT_EQ(text_of(*v().get_value("r")), "A");
  VaultSecretBody b = stored_body("r");
  ASSERT_EQ(b.history.size(), 2u);  // the taken entry left, the current one came in
  // Before the restore the history was B, A with C as the value. Taking index 1 removes A, and C
  // goes in at the front, giving C, B.
  EXPECT_EQ(text_of(b.history[0].value), "C");
  EXPECT_EQ(text_of(b.history[1].value), "B");

  // Restoring index 0 twice swaps back and forth.
  ASSERT_TRUE(v().history_restore("r", 0));
  // C leaves index 0 and A takes its place, so the next restore of index 0 brings A back. Each
  // swap removes one entry and adds one, which keeps the size at 2.
  EXPECT_EQ(text_of(*v().get_value("r")), "C");
  ASSERT_TRUE(v().history_restore("r", 0));
  EXPECT_EQ(text_of(*v().get_value("r")), "A");
  EXPECT_EQ(v().history_list("r")->size(), 2u);
}

TEST_F(SecretsTest, HistoryRestoreKeepsAnEmptyCurrentValueAndRefusesOnEmptyHistory) {
  add("h", "");
  auto none = v().history_restore("h", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid input: history index 0 out of range (have 0)");

  ASSERT_TRUE(v().update("h", bytes("one")));
  // An empty new value is accepted and still pushes the old one, since only an empty former value
  // is left out by update.
  ASSERT_TRUE(v().update("h", bytes("")));  // "one" into history
  ASSERT_TRUE(v().history_restore("h", 0));
  reopen();
  EXPECT_EQ(text_of(*v().get_value("h")), "one");
  auto rows = v().history_list("h");
  // The empty value that was current is kept as an entry with length 0. Here restore differs from
  // update, which would have dropped it.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].length, 0u);
}

// The update gives last_used_at a value first, so the test can tell an untouched stamp from one
// that was never set.
TEST_F(SecretsTest, HistoryRestoreRestartsARotationClockButNotLastUsed) {
  add("r", "A");
  ASSERT_TRUE(v().update("r", bytes("B")));
  ASSERT_TRUE(v().set_rotation("r", 30, false));
  const VaultSecretBody before = stored_body("r");
  ASSERT_TRUE(v().history_restore("r", 0));
  const VaultSecretBody after = stored_body("r");
  EXPECT_EQ(after.last_used_at, before.last_used_at);
  ASSERT_TRUE(after.rotation_last_rotated_at);
  EXPECT_GT(*after.rotation_last_rotated_at, *before.rotation_last_rotated_at);
}

TEST_F(SecretsTest, HistoryListGivesByteLengths) {
  add("u", "\xc3\xa9\xc3\xa9\xc3\xa9");  // three characters, six bytes
  // history_list reports former values only, so the text has to be replaced before its length can
  // be seen.
  ASSERT_TRUE(v().update("u", bytes("x")));
  EXPECT_EQ((*v().history_list("u"))[0].length, 6u);
}

// The setup gives the source a history, a last use, a pin, a field and an interval, so that each
// reset or copied part of the body has something to show.
TEST_F(SecretsTest, DuplicateCopiesEverythingButIdentityHistoryAndPin) {
  add("src", "old");
  ASSERT_TRUE(v().update("src", bytes("secret")));
  ASSERT_TRUE(v().set_field("src", "user", FieldKind::Text, "Login", bytes("bob")));
  ASSERT_TRUE(v().set_expiry_pinned("src", set_to(std::string("2031-05-17")), true));
  ASSERT_TRUE(v().set_rotation("src", 90, false));
  ASSERT_TRUE(v().set_approval("src", ApprovalMode::Ask));

  auto m = v().duplicate("src", "copy");
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  auto src = v().describe("src");
  auto copy = v().describe("copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->id, m->id);
  EXPECT_NE(copy->id, src->id);
  EXPECT_EQ(v().records().back().id, copy->id);
  EXPECT_FALSE(copy->pinned);
  EXPECT_EQ(copy->approval, ApprovalMode::Ask);
  // The expiry was given as a bare date and is stored as midnight UTC of that day.
  EXPECT_EQ(copy->expires_at, "2031-05-17T00:00:00Z");
  EXPECT_EQ(copy->fields, src->fields);
  const VaultSecretBody b = stored_body("copy");
  EXPECT_EQ(text_of(b.value), "secret");
  EXPECT_TRUE(b.history.empty());
  EXPECT_FALSE(b.last_used_at);
  // The source has a 90-day interval, so the copy gets a clock as well, starting at its own
  // creation and not at the source's last rotation.
  EXPECT_EQ(b.rotation_last_rotated_at, b.created_at);
  EXPECT_EQ(text_of(*v().get_field("copy", "user")), "bob");

  add("other");
  ASSERT_TRUE(v().soft_delete("other", 30));
  // A trashed namesake blocks the copy too, but with the plain message, without the hint that add
  // gives.
  auto taken = v().duplicate("src", "other");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "secret already exists: other");
  EXPECT_EQ(v().duplicate("nope", "x").error().message(), "secret not found: nope");
}

// The error means "not on disk", not "undone": the value in memory is already "2" when update
// returns Io, and callers must not expect the old one back.
TEST_F(SecretsTest, AFailedSaveKeepsTheChangeInMemoryForTheNextSave) {
  add("a", "1");
  break_saves();
  auto u = v().update("a", bytes("2"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), VaultError::Kind::Io);
  EXPECT_EQ(text_of(*v().get_value("a")), "2");
  allow_saves();
  add("b");  // this save writes both changes
  reopen();
  EXPECT_EQ(text_of(*v().get_value("a")), "2");
}

// A record this vault cannot open: lookups stop at it, the listing skips it.
TEST_F(SecretsTest, ADamagedRecordFailsLookupsButNotTheListing) {
  add("before");
  add("after");
  // The planted record lands between the two secrets: before is at 0, the damaged one at 1 and
  // after at 2. A search in order finds "before" without reaching it, but has to pass it to get to
  // "after".
  plant_foreign_record(1);

  EXPECT_TRUE(v().describe("before"));
  auto d = v().describe("after");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "crypto error: aead decryption failed");
  EXPECT_EQ(v().get_value("after").error().kind(), VaultError::Kind::Crypto);
  EXPECT_EQ(v().update("after", bytes("x")).error().kind(), VaultError::Kind::Crypto);
  // To prove a name free, add must look at every record, so it fails even for a name that no
  // readable secret uses.
  EXPECT_EQ(v().add("new", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("x")).error().kind(),
            VaultError::Kind::Crypto);

  std::vector<SecretMeta> listed;
  const std::string log = logged([&] { listed = v().list_metadata(false); });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "before");
  EXPECT_EQ(listed[1].name, "after");
  EXPECT_NE(log.find("skipping unreadable vault record during metadata list"), std::string::npos) << log;
  EXPECT_NE(log.find("reason=crypto"), std::string::npos) << log;
  // The listing returned two entries, yet the damaged record still counts among the three that the
  // vault holds.
  EXPECT_EQ(v().records().size(), 3u);  // nothing was lost

  // A secret before it can still be changed; the damaged record is kept as
  // it was, in its place.
  const VaultRecord damaged = v().records()[1];
  // Each of these changes saves the whole vault, so the damaged record has to be written back
  // without being opened.
  ASSERT_TRUE(v().update("before", bytes("changed")));
  ASSERT_TRUE(v().set_field("before", "f", FieldKind::Text, std::nullopt, bytes("x")));
  reopen();
  ASSERT_EQ(v().records().size(), 3u);
  EXPECT_EQ(v().records()[1], damaged);
  EXPECT_EQ(text_of(*v().get_value("before")), "changed");
}

}  // namespace
}  // namespace tresk::vault::testing
