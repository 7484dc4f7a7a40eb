/*
 * Checks the trash through the vault's public calls: how long a secret is kept, what hides it,
 * what restore brings back and which record a purge takes. Secrets come either from add, followed
 * by a real soft delete, or from plant_body, which puts a record under a chosen id with chosen
 * times, so that namesakes, past dates and unreadable dates can be set up. Many tests call
 * reopen() before their last checks, so that these see what was saved and not just what is in
 * memory. Failing saves are switched on and off around single steps to tell memory and file apart.
 */
#include <gtest/gtest.h>

#include "tresk/base/time.hpp"
#include "vault_fixture.hpp"

namespace tresk::vault::testing {
namespace {

using TrashTest = VaultTest;

// Positive when b is the later time, so the deletion time goes first and the purge time second.
std::int64_t seconds_between(const std::string& a, const std::string& b) {
  auto x = base::parse_rfc3339(a);
  auto y = base::parse_rfc3339(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return (y->seconds - x->seconds).count();
}

// A trashed body as a sync pull could leave it, with its own times.
VaultSecretBody trashed_body(std::string name, std::string_view value, std::string deleted_at,
                             std::string purge_after) {
  VaultSecretBody b = secret_body(std::move(name), value);
  b.deleted_at = std::move(deleted_at);
  b.purge_after = std::move(purge_after);
  return b;
}

TEST_F(TrashTest, SoftDeleteClampsRetention) {
  struct Case {
    std::uint32_t days;
    std::int64_t seconds;
  };
  // 0 is raised to one day (86,400 seconds) and 1000 is cut to 365 days (31,536,000 seconds); 1
  // and 30 pass through unchanged.
  for (const Case c : {Case{0, 86400}, Case{1, 86400}, Case{30, 2592000}, Case{1000, 365 * 86400}}) {
    // Every case needs its own name, since the secrets of earlier cases are still in the trash of
    // the same vault.
    const std::string name = "s" + std::to_string(c.days);
    add(name);
    auto id = v().soft_delete(name, c.days);
    ASSERT_TRUE(id) << id.error().message();
    reopen();
    auto m = v().describe_deleted(name);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, *id);
    ASSERT_TRUE(m->deleted_at && m->purge_after);
    EXPECT_TRUE(m->deleted_at->ends_with("Z"));
    EXPECT_EQ(seconds_between(*m->deleted_at, *m->purge_after), c.seconds) << c.days;
  }
}

TEST_F(TrashTest, TrashedSecretsAreInvisibleAndDeletingTwiceIsNotFound) {
  add("a", "keep-me");
  ASSERT_TRUE(v().set_field("a", "f", FieldKind::Text, std::nullopt, bytes("x")));
  ASSERT_TRUE(v().soft_delete("a", 30));
  reopen();
  EXPECT_TRUE(v().list_metadata(false).empty());
  EXPECT_EQ(v().describe("a").error().kind(), VaultError::Kind::NotFound);
  // The second delete looks for a live secret and finds none, so it does not restart the retention
  // period.
  EXPECT_EQ(v().soft_delete("a", 30).error().message(), "secret not found: a");
  EXPECT_EQ(v().list_deleted().size(), 1u);
  // The opposite direction: a live secret is not visible to the trash calls, and a purge by its
  // name leaves it in place.
  add("b");
  EXPECT_EQ(v().describe_deleted("b").error().message(), "secret not found: b");
  EXPECT_EQ(v().purge("b").error().message(), "secret not found: b");
  EXPECT_TRUE(v().describe("b"));
}

TEST_F(TrashTest, RestoreBringsTheSecretBackWhole) {
  add("a", "keep-me");
  ASSERT_TRUE(v().set_field("a", "f", FieldKind::Text, std::nullopt, bytes("x")));
  // Gives the secret one history entry, which has to survive the trip through the trash along with
  // the field.
  ASSERT_TRUE(v().update("a", bytes("now")));
  auto id = v().soft_delete("a", 30);
  // Taken after the delete and before the restore, to compare with the time found afterwards.
  const std::string trashed_at = *stored_bodies()[0].updated_at;
  auto m = v().restore("a");
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  auto back = v().describe("a");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, *id);
  EXPECT_FALSE(back->deleted_at);
  EXPECT_FALSE(back->purge_after);
  EXPECT_EQ(text_of(*v().get_value("a")), "now");
  EXPECT_EQ(text_of(*v().get_field("a", "f")), "x");
  EXPECT_EQ(v().history_list("a")->size(), 1u);
  // Greater or equal, because the delete and the restore can fall within the same timestamp.
  EXPECT_GE(*stored_body("a").updated_at, trashed_at);
  // The secret is live again, so the refusal names the live namesake and not a missing trash
  // entry.
  EXPECT_EQ(v().restore("a").error().message(), "secret already exists: a (a live secret with that name already exists)");
  EXPECT_EQ(v().restore("zz").error().message(), "secret not found: zz");
}

// Two trashed "api" records (a sync pull can leave them) and a live one.
TEST_F(TrashTest, NamesakesAreHandledInRecordOrder) {
  plant_body("10000000-0000-4000-8000-000000000001",
             trashed_body("api", "first", "2026-01-01T00:00:00Z", "2026-01-31T00:00:00Z"));
  plant_body("10000000-0000-4000-8000-000000000002",
             trashed_body("api", "second", "2026-02-01T00:00:00Z", "2026-03-03T00:00:00Z"));

  // The listing sorts by deletion time while describe_deleted follows record order, so the two
  // disagree here about which "api" comes first.
  auto listed = v().list_deleted();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "10000000-0000-4000-8000-000000000002");  // most recent deletion first
  EXPECT_EQ(v().describe_deleted("api")->id, "10000000-0000-4000-8000-000000000001");

  // A live namesake blocks restore even though the trashed one comes first.
  plant_body("10000000-0000-4000-8000-000000000003", secret_body("api", "live"));
  auto blocked = v().restore("api");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), VaultError::Kind::AlreadyExists);

  // Purge has no objection to a live namesake, unlike restore; it skips that record and removes
  // the first trashed one.
  auto purged = v().purge("api");
  ASSERT_TRUE(purged) << purged.error().message();
  EXPECT_EQ(purged->first, "10000000-0000-4000-8000-000000000001");
  EXPECT_EQ(purged->second, "2026-01-01T00:00:00Z");
  reopen();
  ASSERT_EQ(v().records().size(), 2u);
  EXPECT_EQ(v().records()[0].id, "10000000-0000-4000-8000-000000000002");
  EXPECT_TRUE(v().describe("api"));  // the live one is never purged
  // Takes the second trashed "api". After that just the live one is left, and the next purge finds
  // nothing.
  ASSERT_TRUE(v().purge("api"));
  EXPECT_EQ(v().purge("api").error().message(), "secret not found: api");
  EXPECT_TRUE(v().describe("api"));
}

TEST_F(TrashTest, PurgeOfARecordIdNeverHitsANamesakeThatTookItsPlace) {
  add("db", "old");
  auto old_id = v().soft_delete("db", 30);
  ASSERT_TRUE(old_id);
  // Restored and trashed again under the same id: still the record asked about.
  ASSERT_TRUE(v().restore("db"));
  ASSERT_TRUE(v().soft_delete("db", 30));
  // The id, the name and the trashed state decide; the newer deletion time makes no difference.
  ASSERT_TRUE(v().purge("db", *old_id));
  EXPECT_TRUE(v().records().empty());

  // Gone, and another trashed "db" arrived: the stale request removes nothing.
  plant_body("20000000-0000-4000-8000-000000000001",
             trashed_body("db", "new", "2026-01-01T00:00:00Z", "2026-01-31T00:00:00Z"));
  // A purge by name alone would have removed the planted record. The old id matches nothing, so it
  // stays.
  auto stale = v().purge("db", *old_id);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "secret not found: db");
  EXPECT_EQ(v().records().size(), 1u);

  // Neither a live record nor one of another name is removed by id.
  add("live");
  const std::string live_id = v().describe("live")->id;
  EXPECT_EQ(v().purge("live", live_id).error().kind(), VaultError::Kind::NotFound);
  EXPECT_EQ(v().purge("other", "20000000-0000-4000-8000-000000000001").error().kind(), VaultError::Kind::NotFound);
  reopen();
  // The planted "db" and "live" both survived the refused purges.
  EXPECT_EQ(v().records().size(), 2u);
}

TEST_F(TrashTest, PurgeExpiredRemovesWhatIsDueInOneSave) {
  // Read before the purge reads its own clock, so this purge time has been reached by then. It
  // covers the edge where the two may be equal.
  const std::string now = base::now_ts();
  plant_body("30000000-0000-4000-8000-000000000001", trashed_body("due", "1", "2020-01-01T00:00:00Z", now));
  // 05:00 at offset +05:00 is 2020-01-31T00:00:00Z, long past, so this record is due as well.
  plant_body("30000000-0000-4000-8000-000000000002",
             trashed_body("offset", "2", "2020-01-01T00:00:00Z", "2020-01-31T05:00:00+05:00"));
  plant_body("30000000-0000-4000-8000-000000000003",
             trashed_body("later", "3", "2020-01-01T00:00:00Z", "9999-01-01T00:00:00Z"));
  plant_body("30000000-0000-4000-8000-000000000004",
             trashed_body("garbled", "4", "2020-01-01T00:00:00Z", "last tuesday"));
  VaultSecretBody odd = secret_body("not-trashed", "5");
  odd.purge_after = "2020-01-01T00:00:00Z";  // without deleted_at: never due
  plant_body("30000000-0000-4000-8000-000000000005", std::move(odd));
  add("live");

  auto removed = v().purge_expired();
  ASSERT_TRUE(removed) << removed.error().message();
  ASSERT_EQ(removed->size(), 2u);
  // Removed entries come back in record order, name first.
  EXPECT_EQ((*removed)[0], (std::pair<std::string, std::string>{"due", "30000000-0000-4000-8000-000000000001"}));
  EXPECT_EQ((*removed)[1].first, "offset");
  reopen();
  std::vector<std::string> names;
  for (const auto& b : stored_bodies()) names.push_back(b.name);
  // The survivors keep their order too, including the record whose purge time cannot be parsed.
  EXPECT_EQ(names, (std::vector<std::string>{"later", "garbled", "not-trashed", "live"}));
}

TEST_F(TrashTest, PurgeExpiredWithNothingDueWritesNothing) {
  add("a");
  const std::string before = slurp(path_);
  auto removed = v().purge_expired();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  // Proven by a save that would fail.
  break_saves();
  // With saves broken, a call that tried to write would return an error, so success shows that the
  // save was skipped.
  EXPECT_TRUE(v().purge_expired());
  allow_saves();
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(TrashTest, ADamagedRecordStopsPurgeExpiredBeforeAnyRemoval) {
  // The due record stands before the damaged one, so removing records as they are found would
  // already have lost it when the scan fails.
  plant_body("40000000-0000-4000-8000-000000000001", trashed_body("due", "1", "2020-01-01T00:00:00Z",
                                                                  "2020-01-02T00:00:00Z"));
  plant_foreign_record(1);
  auto r = v().purge_expired();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), VaultError::Kind::Crypto);
  EXPECT_EQ(v().records().size(), 2u);
  // The listing of the trash skips it instead.
  EXPECT_EQ(v().list_deleted().size(), 1u);
}

TEST_F(TrashTest, AFailedSaveOfADeleteKeepsItInMemory) {
  add("a");
  break_saves();
  // The error reports the failed save, not a failed delete: the secret is already in the trash in
  // memory, as the next check shows.
  EXPECT_EQ(v().soft_delete("a", 30).error().kind(), VaultError::Kind::Io);
  EXPECT_EQ(v().list_deleted().size(), 1u);
  allow_saves();
  reopen();
  EXPECT_EQ(v().list_metadata(false).size(), 1u);  // the file kept its old contents
}

}  // namespace
}  // namespace tresk::vault::testing
