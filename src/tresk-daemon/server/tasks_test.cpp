// The periodic tasks' single runs on a manual clock: purge, rotation notice.
#include "server/tasks.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/body.hpp"

namespace tresk::daemon::server {
namespace {

using namespace std::chrono;

// A live secret with the least it needs; the helpers below add the trash or rotation fields.
vault::VaultSecretBody body(std::string name) {
  vault::VaultSecretBody b;
  b.name = std::move(name);
  b.kind = vault::SecretKind::ApiKey;
  b.created_at = "2026-01-02T03:04:05Z";
  b.value = testing::bytes("v");
  return b;
}

class TasksTest : public testing::StateTest {
 protected:
  void plant(std::string id, vault::VaultSecretBody b) {
    // The strings are moved into the closure, and `mutable` lets the body be moved on out of it,
    // so one `op` serves for one call.
    auto op = [id = std::move(id), b = std::move(b)](vault::Vault& v) mutable {
      return v.apply_remote_body(id, std::move(b));
    };
    auto r = run(state().with_vault_mut(op));
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on, already
    // marked as failed.
    ASSERT_TRUE(r) << r.error().message();
  }
  void plant_trashed(std::string id, std::string name, std::string purge_after) {
    auto b = body(std::move(name));
    // The deletion date is fixed in the past, so `purge_after` alone decides whether an item is
    // due.
    b.deleted_at = "2020-01-01T00:00:00Z";
    b.purge_after = std::move(purge_after);
    plant(std::move(id), std::move(b));
  }
  void plant_rotation(std::string id, std::string name, std::string last_rotated_at) {
    auto b = body(std::move(name));
    // With an interval of one day, a secret falls due 24 hours after `last_rotated_at`.
    b.rotation_interval_days = 1;
    b.rotation_last_rotated_at = std::move(last_rotated_at);
    plant(std::move(id), std::move(b));
  }
  std::vector<std::string> names(bool deleted) {
    auto op = [deleted](vault::Vault& v) {
      std::vector<std::string> out;
      for (const auto& m : v.list_metadata(deleted)) out.push_back(m.name);
      return out;
    };
    // Dereferenced without a check, so callers unlock the vault first.
    return *run(state().with_vault_mut(op));
  }

  // A date that prints `text`, and a notifier that records what it shows.
  RotationHooks hooks(std::string text) {
    RotationHooks h;
    // The coroutine reads `text` from the closure, so the hooks must outlive the run. A temporary
    // passed inside the `run(...)` expression does.
    h.local_date_hour = [text]() -> asio::awaitable<std::optional<std::string>> { co_return text; };
    h.notify = [this](std::string m) -> asio::awaitable<void> {
      notices.push_back(std::move(m));
      co_return;
    };
    return h;
  }
  std::vector<std::string> notices;
};

TEST_F(TasksTest, PurgeRemovesEveryExpiredItemAndAuditsEach) {
  unlock_new_vault();
  add_secret("live");
  plant_trashed("40000000-0000-4000-8000-000000000001", "old1", "2020-01-31T00:00:00Z");
  plant_trashed("40000000-0000-4000-8000-000000000002", "old2", "2021-01-31T00:00:00Z");
  // Far enough ahead to stay in the trash, which shows that the purge goes by date and does not
  // empty the trash.
  plant_trashed("40000000-0000-4000-8000-000000000003", "later", "9999-01-01T00:00:00Z");

  run(purge_once(state_));
  EXPECT_EQ(names(true), std::vector<std::string>{"later"});
  EXPECT_EQ(names(false), std::vector<std::string>{"live"});

  std::vector<std::string> purged;
  for (const auto& e : run(state().audit_tail(10))) {
    // The tail may hold entries of other operations, so the entries are picked by tool name.
    if (e.tool != "purge_auto") continue;
    purged.push_back(*e.secret_name);
    EXPECT_EQ(e.outcome, "ok");
    EXPECT_EQ(e.actor, "daemon");
    EXPECT_FALSE(e.peer_pid);  // a background task serves no peer
    EXPECT_FALSE(e.peer_exe_path);
    EXPECT_FALSE(e.destination);
  }
  // Sorted because the order of purging is not part of what is tested.
  std::sort(purged.begin(), purged.end());
  EXPECT_EQ(purged, (std::vector<std::string>{"old1", "old2"}));
}

TEST_F(TasksTest, LockedVaultIsLeftAlone) {
  run(purge_once(state_));
  // Ten o'clock passes the hour test, so the refusal comes from the vault, which this test has not
  // unlocked.
  EXPECT_FALSE(run(rotation_check_once(state_, hooks("2026-03-01 10"))));
  EXPECT_TRUE(run(state().audit_tail(10)).empty());
  EXPECT_TRUE(notices.empty());
}

TEST_F(TasksTest, RotationNoticeOncePerDayFromNine) {
  unlock_new_vault();
  add_secret("fresh");
  // Rotated three days ago with a one-day interval, so due two days ago. Whether a secret is
  // overdue follows the real clock; the text given to `hooks` sets just the hour and the day that
  // is claimed.
  const auto stale = base::format_ts(system_clock::now() - hours(24 * 3));
  plant_rotation("50000000-0000-4000-8000-000000000001", "A", stale);
  plant_rotation("50000000-0000-4000-8000-000000000002", "B", stale);
  plant_rotation("50000000-0000-4000-8000-000000000003", "C", stale);

  EXPECT_FALSE(run(rotation_check_once(state_, hooks("2026-03-01 08"))));  // before nine
  // The line break is what `date` prints after its output; the parser trims it.
  EXPECT_TRUE(run(rotation_check_once(state_, hooks("2026-03-01 09\n"))));
  EXPECT_FALSE(run(rotation_check_once(state_, hooks("2026-03-01 10"))));  // same day
  // A new date can be claimed again although the same three secrets are still overdue.
  EXPECT_TRUE(run(rotation_check_once(state_, hooks("2026-03-02 09"))));
  EXPECT_EQ(notices, (std::vector<std::string>{"3 secrets are overdue for rotation", "3 secrets are overdue for rotation"}));
}

TEST_F(TasksTest, OneOverdueSecretIsNamedAndADayAfterDueCounts) {
  unlock_new_vault();
  // Last rotated 49 hours ago and due after 24, so 25 hours late: more than a whole day, which
  // brings the remaining days below zero.
  const auto due_25h_ago = base::format_ts(system_clock::now() - hours(24 + 25));
  // Last rotated 47 hours ago, so 23 hours late: less than a whole day, and not counted.
  const auto due_23h_ago = base::format_ts(system_clock::now() - hours(24 + 23));
  plant_rotation("50000000-0000-4000-8000-000000000001", "LATE", due_25h_ago);
  plant_rotation("50000000-0000-4000-8000-000000000002", "ALMOST", due_23h_ago);
  EXPECT_TRUE(run(rotation_check_once(state_, hooks("2026-03-01 12"))));
  EXPECT_EQ(notices, std::vector<std::string>{"LATE is overdue for rotation"});
}

TEST_F(TasksTest, UnexpectedDateOutputSwitchesTheCheckOff) {
  unlock_new_vault();
  // Long overdue, so any text that the parser accepted with an hour from nine on would show a
  // notice and fail the test.
  plant_rotation("50000000-0000-4000-8000-000000000001", "A", "2020-01-01T00:00:00Z");
  // In turn: no space at all, no hour, a one-digit month, a day that does not exist, an hour past
  // 255, a sign, a first word that is no date, and a letter O in place of a zero.
  for (std::string bad : {"", "2026-03-01", "2026-3-01 10", "2026-02-30 10", "2026-03-01 256", "2026-03-01 -1",
                          "Sun Mar  1 10:00:00 UTC 2026", "2026-03-01 1O"}) {
    EXPECT_FALSE(run(rotation_check_once(state_, hooks(bad)))) << bad;
  }
  RotationHooks failing = hooks("");
  // Nothing instead of text stands for a `date` that could not be run, which is a separate path
  // from an empty output.
  failing.local_date_hour = []() -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
  EXPECT_FALSE(run(rotation_check_once(state_, failing)));
  EXPECT_TRUE(notices.empty());
}

TEST(LocalHour, Parses) {
  auto h = parse_local_hour("  2025-03-07 09 \n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->date, year(2025) / 3 / 7);
  EXPECT_EQ(h->hour, 9u);
  // 255 is the largest hour the parser takes; it does not stop at 23.
  EXPECT_EQ(parse_local_hour("2025-03-07 255")->hour, 255u);
}

TEST(RotationMessage, OneNamedManyCounted) {
  EXPECT_EQ(rotation_message({"X"}), "X is overdue for rotation");
  EXPECT_EQ(rotation_message({"X", "Y"}), "2 secrets are overdue for rotation");
}

}  // namespace
}  // namespace tresk::daemon::server
