/*
 * Exercises the approval grants and pending approval requests kept in the daemon state, mostly
 * through coroutines that the fixture runs to their end one at a time. Both are keyed by a name
 * and an optional session: a grant is consumed by that key, while a request is taken by the id its
 * registration returned. Expiry is checked by advancing the fixture's clock by hand, so no test
 * sleeps through a TTL. The race for a grant's uses is the exception to the one-at-a-time rule and
 * runs on a thread pool.
 */
#include <atomic>
#include <limits>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;
using Session = std::optional<std::string>;
using testing::secret;

class GrantsTest : public testing::StateTest {
 protected:
  // Asking is not neutral: a true answer spends one use of a limited grant, so the order and
  // number of calls matter in each test.
  bool consume(Session session, std::string name) {
    return run(state().consume_approval_grant(std::move(session), std::move(name)));
  }
  void grant(Session session, std::string name, std::uint64_t ttl, bool once) {
    run(state().grant_approval(std::move(session), std::move(name), ttl, once));
  }
  // With `true` the listing spans every session's grants as well as the open ones, so no session
  // is given.
  std::vector<proto::ipc::GrantInfo> listed() { return run(state().list_grants_in(true, std::nullopt)); }
  // Gives the number of grants removed. Tests that loop also call it to start each pass with none.
  std::size_t release_all() { return run(state().release_grants_in(true, std::nullopt, std::nullopt)); }
};

TEST_F(GrantsTest, ASingleUseGrantServesOnce) {
  grant(std::nullopt, "db", 900, true);
  EXPECT_TRUE(consume(std::nullopt, "db"));
  EXPECT_FALSE(consume(std::nullopt, "db"));
  EXPECT_TRUE(listed().empty());
}

// The end of the TTL is exclusive. With 60 s granted, 1 ms is left at 59.999 s: it is listed as 0
// whole seconds but still serves. At 60.000 s it is gone.
TEST_F(GrantsTest, AGrantExpiresOnTheMonotonicClockAtItsTtl) {
  grant(std::nullopt, "db", 60, false);
  clock().advance(59s + 999ms);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].expires_in_secs, 0u);  // its last second
  EXPECT_TRUE(consume(std::nullopt, "db"));
  clock().advance(1ms);
  EXPECT_FALSE(consume(std::nullopt, "db"));
  EXPECT_TRUE(listed().empty());
  // An expired grant does not count as released.
  EXPECT_EQ(release_all(), 0u);
}

TEST_F(GrantsTest, SessionGrantsComeFirstAndServeOnlyTheirSession) {
  grant("s1", "db", 900, true);
  grant(std::nullopt, "db", 900, false);
  grant("s1", "api", 900, false);
  // The session's own single-use grant goes first, then the open one serves.
  EXPECT_TRUE(consume("s1", "db"));
  // Three were granted and s1's single-use one is spent, which leaves the open "db" and s1's
  // "api".
  ASSERT_EQ(listed().size(), 2u);
  EXPECT_TRUE(consume("s1", "db"));
  EXPECT_TRUE(consume("s2", "db"));
  // A session-scoped grant never serves another session or none.
  EXPECT_FALSE(consume("s2", "api"));
  // A caller without a session gets open grants only, not those of any session.
  EXPECT_FALSE(consume(std::nullopt, "api"));
  EXPECT_TRUE(consume("s1", "api"));
}

TEST_F(GrantsTest, GrantingAgainReplacesExpiryAndUses) {
  grant("s1", "db", 900, true);
  // Same name and session, so this replaces the first grant instead of adding a row. The later
  // call wins even though its 30 s are shorter than the 900 s still left.
  grant("s1", "db", 30, false);
  auto rows = listed();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].expires_in_secs, 30u);
  // No count means unlimited uses; a single-use grant would show 1 here.
  EXPECT_EQ(rows[0].remaining_uses, std::nullopt);
  EXPECT_TRUE(rows[0].session_scoped);
}

TEST_F(GrantsTest, AnAbsurdTtlMeansNeverRatherThanAnOverflow) {
  // The largest 64-bit count of seconds cannot be added to a clock reading as it stands, so the
  // state has to treat it as having no practical end.
  grant(std::nullopt, "db", std::numeric_limits<std::uint64_t>::max(), false);
  clock().advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(consume(std::nullopt, "db"));
  EXPECT_GT(listed().at(0).expires_in_secs, 0u);
}

TEST_F(GrantsTest, ListingsAreByTimeLeftThenNameWithinTheirScope) {
  // "b" is granted before "a" with the same 100 s, so only the tie-break by name can put "a"
  // first. By time left the full order is d (10), c (50), a, b (100 each).
  grant(std::nullopt, "b", 100, false);
  grant(std::nullopt, "a", 100, true);
  grant("s1", "c", 50, false);
  grant("s2", "d", 10, false);
  auto names = [](const std::vector<proto::ipc::GrantInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(listed()), (std::vector<std::string>{"d", "c", "a", "b"}));
  // A session sees its own grants and the open ones: "d" belongs to s2 and is left out.
  EXPECT_EQ(names(run(state().list_grants("s1"))), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(names(run(state().list_grants(std::nullopt))), (std::vector<std::string>{"a", "b"}));
  // Index 2 is "a", the one granted for a single use.
  EXPECT_EQ(listed()[2].remaining_uses, std::optional<std::uint32_t>(1));
}

TEST_F(GrantsTest, ReleaseCoversTheScopeAndTheName) {
  // One release call and its outcome. Four grants exist before each call, so `released` and `left`
  // add up to 4.
  struct Case {
    bool all;
    Session session;
    std::optional<std::string> name;
    std::size_t released;
    std::size_t left;
  };
  // The name narrows the scope further. For s1 and "db", the open "db" and s1's own go, while the
  // open "api" and s2's "db" stay. s3 holds no grant, yet the open "api" is within its scope, so
  // one is released.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, 2, 2},  // cli without session: open grants only
      {true, std::nullopt, std::nullopt, 4, 0},   // ui without session: every grant
      {false, "s1", std::nullopt, 3, 1},          // a session and the open grants
      {false, "s1", "db", 2, 2},
      {false, "s3", "api", 1, 3},
  };
  for (const Case& c : cases) {
    release_all();
    grant(std::nullopt, "db", 900, false);
    grant(std::nullopt, "api", 900, false);
    grant("s1", "db", 900, false);
    grant("s2", "db", 900, false);
    EXPECT_EQ(run(state().release_grants_in(c.all, c.session, c.name)), c.released) << c.session.value_or("-");
    EXPECT_EQ(listed().size(), c.left);
  }
}

// Many requests race for the uses of one grant from several worker threads:
// exactly as many win as there were uses.
TEST_F(GrantsTest, ConcurrentConsumersShareOutExactlyTheUsesLeft) {
  // The single-use pass must let exactly one of 32 through. The unlimited pass must let all 32
  // through, which shows that racing callers are not refused by mistake.
  for (const bool once : {true, false}) {
    release_all();
    grant("s1", "db", 900, once);
    asio::thread_pool pool(4);
    std::atomic<int> allowed{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 32; ++i) {
      asio::co_spawn(
          pool,
          [&]() -> asio::awaitable<void> {
            if (co_await state().consume_approval_grant("s1", "db")) ++allowed;
            // Counted after `allowed`, so once `finished` reaches 32 the number of winners is
            // final.
            ++finished;
          },
          asio::detached);
    }
    ASSERT_TRUE(testing::finish(pool, finished, 32));
    EXPECT_EQ(allowed.load(), once ? 1 : 32);
  }
}

// Only the name and session decide whether a request is a repeat; the directory and the reason do
// not.
TEST_F(GrantsTest, PendingApprovalsDeduplicateByNameAndSession) {
  const auto first = run(state().register_pending_approval("db", "s1", "/work/app", std::nullopt));
  clock().advance(10s);
  // A later request_access fills in the reason the refused resolve lacked.
  EXPECT_EQ(run(state().register_pending_approval("db", "s1", "/elsewhere", "deploy")), first);
  // The reason is already "deploy", so "other" is dropped: a repeat fills an empty field but does
  // not overwrite a set one. For the same reason the directory stays "/work/app".
  EXPECT_EQ(run(state().register_pending_approval("db", "s1", std::nullopt, "other")), first);
  const auto other_session = run(state().register_pending_approval("db", "s2", std::nullopt, std::nullopt));
  const auto no_session = run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_NE(other_session, first);
  EXPECT_NE(no_session, other_session);
  EXPECT_TRUE(base::is_uuid_v4(first.value_or("")));

  auto rows = run(state().list_pending_approvals());
  ASSERT_EQ(rows.size(), 3u);
  // Rows come newest first. The other two were registered 10 s later, and the repeats at that time
  // did not move this row's time.
  const auto& row = rows.back();  // the oldest
  EXPECT_EQ(row.id, first.value_or(""));
  EXPECT_EQ(row.reason, std::optional<std::string>("deploy"));
  EXPECT_EQ(row.cwd, std::optional<std::string>("/work/app"));
  EXPECT_EQ(row.requested_at, "2026-03-01T12:00:00Z");
  EXPECT_EQ(rows.front().requested_at, "2026-03-01T12:00:10Z");
}

TEST_F(GrantsTest, AnApprovalExpiresAfter300SecondsButCanBeTakenUntilSwept) {
  const auto old = run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt));
  const auto swept = run(state().register_pending_approval("api", std::nullopt, std::nullopt, std::nullopt));
  clock().advance(301s);
  // Registration gives an optional id, empty when there is no room, hence the dereference. Past
  // the 300 s the request can still be taken, as nothing has removed it yet.
  auto taken = run(state().take_pending_approval(*old));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "db");
  // Taking a request removes it, so an id works once.
  EXPECT_FALSE(run(state().take_pending_approval(*old)));
  EXPECT_TRUE(run(state().list_pending_approvals()).empty());
  // Nobody took this one, but after the listing above it is gone too.
  EXPECT_FALSE(run(state().take_pending_approval(*swept)));
  // Its window was not extended by a repeat: a new request gets a new id.
  EXPECT_NE(run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt)), old);
}

TEST_F(GrantsTest, OpenApprovalsAreBoundedAndARepeatStillFindsItsOwn) {
  // A different session each time makes every request an entry of its own; repeats would not fill
  // the table.
  for (std::size_t i = 0; i < kMaxPendingApprovals; ++i)
    ASSERT_TRUE(run(state().register_pending_approval("db", "s" + std::to_string(i), std::nullopt, std::nullopt)));
  EXPECT_FALSE(run(state().register_pending_approval("db", std::string("one-more"), std::nullopt, std::nullopt)));
  // A repeat is matched before the limit is applied. This needs a limit above 7, so that the loop
  // has registered s7.
  EXPECT_TRUE(run(state().register_pending_approval("db", std::string("s7"), std::nullopt, std::nullopt)));
  EXPECT_EQ(run(state().list_pending_approvals()).size(), kMaxPendingApprovals);
  // Room again once they expire.
  clock().advance(301s);
  EXPECT_TRUE(run(state().register_pending_approval("db", std::string("one-more"), std::nullopt, std::nullopt)));
}

TEST_F(GrantsTest, ClearingANameDropsItsRequestsOfEverySession) {
  run(state().register_pending_approval("db", "s1", std::nullopt, std::nullopt));
  run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt));
  run(state().register_pending_approval("api", "s1", std::nullopt, std::nullopt));
  // Matches by name alone: the requests of s1 and of no session both go, and s1's request for
  // "api" stays.
  run(state().clear_pending_for_name("db"));
  auto rows = run(state().list_pending_approvals());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "api");
}

// No vault is opened here. Grants and requests can exist without one, and `lock()` clears them all
// the same.
TEST_F(GrantsTest, ALockForgetsGrantsAndRequests) {
  grant(std::nullopt, "db", 900, false);
  const auto id = run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt));
  run(state().lock());
  EXPECT_FALSE(consume(std::nullopt, "db"));
  EXPECT_FALSE(run(state().take_pending_approval(*id)));
}

}  // namespace
}  // namespace tresk::daemon
