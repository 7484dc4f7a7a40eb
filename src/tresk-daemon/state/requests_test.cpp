/*
 * Exercises the three kinds of short-lived entries in the daemon state: reveal requests, purge
 * tokens and pairing sessions. Time moves when a test advances the fixture's clock, so each
 * lifetime is checked a second before its end and exactly at it. Locking the vault in between
 * shows which entries outlive a lock: reveal requests are dropped, while purge tokens and pairing
 * sessions stay.
 */
#include <algorithm>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;

class RequestsTest : public testing::StateTest {
 protected:
  std::optional<std::string> reveal(std::string name, std::string reason = "check it") {
    return run(state().register_pending_reveal(std::move(name), std::move(reason)));
  }
  // Keeps the order of the listing, newest first, so that tests can check the order as well as the
  // names.
  std::vector<std::string> revealed_names() {
    std::vector<std::string> out;
    for (const auto& row : run(state().list_pending_reveals())) out.push_back(row.name);
    return out;
  }
};

TEST_F(RequestsTest, FiveRevealRequestsAtMostOnePerName) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto id = reveal("s" + std::to_string(i));
    ASSERT_TRUE(id);
    EXPECT_TRUE(base::is_uuid_v4(*id));
    ids.push_back(*id);
    // Spaces the requests a second apart: s0 is made at 0 s and s4 at 4 s, and the loop ends at 5
    // s. This gives each its own expiry and its own timestamp to sort by.
    clock().advance(1s);
  }
  EXPECT_FALSE(reveal("s5"));
  // The table is full, yet a name already in it gets its existing id back.
  EXPECT_EQ(reveal("s2"), ids[2]);
  // 60 s after the oldest, its place is free again.
  clock().advance(54s);
  // Now at 59 s, so s0 is still held and there is no room.
  EXPECT_FALSE(reveal("s5"));
  clock().advance(1s);
  EXPECT_TRUE(reveal("s5"));
  // At 60 s only s0 has lapsed; s1 is 59 s old and still listed last.
  EXPECT_EQ(revealed_names(), (std::vector<std::string>{"s5", "s4", "s3", "s2", "s1"}));
}

TEST_F(RequestsTest, ARepeatedRevealKeepsTheFirstReasonAndTime) {
  const auto id = reveal("db", "first");
  clock().advance(30s);
  EXPECT_EQ(reveal("db", "second"), id);
  auto rows = run(state().list_pending_reveals());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, "first");
  EXPECT_EQ(rows[0].requested_at, "2026-03-01T12:00:00Z");
  // The window was not extended.
  clock().advance(30s);
  // This is 60 s after the first request but 30 s after the repeat, so a renewed entry would still
  // be listed.
  EXPECT_TRUE(run(state().list_pending_reveals()).empty());
}

TEST_F(RequestsTest, DismissingAnyIdIsQuietAndALockDropsTheRequests) {
  const auto id = reveal("db");
  run(state().take_pending_reveal("no-such-id"));
  EXPECT_EQ(revealed_names().size(), 1u);
  run(state().take_pending_reveal(*id));
  EXPECT_TRUE(revealed_names().empty());
  reveal("db");
  run(state().lock());
  EXPECT_TRUE(revealed_names().empty());
}

TEST_F(RequestsTest, APurgeTokenIsOneUseForItsOwnNameWithinAMinute) {
  const auto token = run(state().purge_token_issue("db", "rec-1", "2026-02-01T00:00:00Z"));
  // 24 random bytes in base64url, without padding.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(std::ranges::all_of(token, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }));

  auto record = run(state().purge_token_redeem("db", token));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->record_id, "rec-1");
  EXPECT_EQ(record->deleted_at, std::optional<std::string>("2026-02-01T00:00:00Z"));
  EXPECT_FALSE(run(state().purge_token_redeem("db", token)));
}

TEST_F(RequestsTest, AWrongNameSpendsTheToken) {
  const auto token = run(state().purge_token_issue("db", "rec-1", std::nullopt));
  EXPECT_FALSE(run(state().purge_token_redeem("api", token)));
  // The right name comes too late: the failed try above already removed the token.
  EXPECT_FALSE(run(state().purge_token_redeem("db", token)));
}

TEST_F(RequestsTest, OnlyTheNewestTokenOfANameWorks) {
  const auto first = run(state().purge_token_issue("db", "rec-1", std::nullopt));
  const auto second = run(state().purge_token_issue("db", "rec-1", std::nullopt));
  EXPECT_NE(first, second);
  // Neither token has reached its lifetime; the first fails because issuing the second removed it.
  EXPECT_FALSE(run(state().purge_token_redeem("db", first)));
  EXPECT_TRUE(run(state().purge_token_redeem("db", second)));
}

TEST_F(RequestsTest, APurgeTokenLapsesAfter60SecondsButNotWithALock) {
  const auto kept = run(state().purge_token_issue("db", "rec-1", std::nullopt));
  const auto lapsed = run(state().purge_token_issue("api", "rec-2", std::nullopt));
  // Unlike reveal requests, both tokens must outlive this lock.
  run(state().lock());
  clock().advance(59s);
  EXPECT_TRUE(run(state().purge_token_redeem("db", kept)));
  // Both tokens were issued at 0 s, so the one left is now exactly 60 s old.
  clock().advance(1s);
  EXPECT_FALSE(run(state().purge_token_redeem("api", lapsed)));
}

// The expiry checks need just some valid session; they do not look inside it.
PairInitiator initiator() {
  return PairInitiator{sync::InitiatorSession::start("apple river tiger lemon quartz bloom", std::nullopt).session};
}

TEST_F(RequestsTest, PairingSessionsAreTakenOnceAndLapseAfter300Seconds) {
  auto responder = sync::spake::start(sync::spake::Side::Responder, "apple river tiger lemon quartz bloom");
  // Read before the state is moved into the session, to compare with what comes back from the
  // take.
  const auto outbound = responder.state.outbound();
  const auto id = run(state().pair_session_register(
      PairSession{PairResponder{std::move(responder.state)}, clock().now()}));
  ASSERT_EQ(id.size(), 36u);
  // The general UUID check, not the v4 one used for reveal ids, because this id carries no version
  // or variant bits.
  EXPECT_TRUE(base::is_uuid(id));
  run(state().lock());
  auto taken = run(state().pair_session_take(id));
  ASSERT_TRUE(taken);
  ASSERT_TRUE(std::holds_alternative<PairResponder>(taken->side));
  EXPECT_EQ(std::get<PairResponder>(taken->side).state.outbound(), outbound);
  EXPECT_FALSE(run(state().pair_session_take(id)));

  const auto old = run(state().pair_session_register(PairSession{initiator(), clock().now()}));
  clock().advance(299s);
  const auto young = run(state().pair_session_register(PairSession{initiator(), clock().now()}));
  // The old session is now 300 s old and has lapsed; the young one, registered at 299 s, is 1 s
  // old.
  clock().advance(1s);
  EXPECT_FALSE(run(state().pair_session_take(old)));
  EXPECT_TRUE(run(state().pair_session_take(young)));
}

}  // namespace
}  // namespace tresk::daemon
