/*
 * Checks paging, failed appends and per-secret statistics by appending entries through the state
 * and reading them back through its public readers. Statistics tests place entries in time by
 * subtracting an age from the fixture's clock, so the window limits can be hit to the second.
 * Tests that need several archives first switch to a small rotation size and then assert that the
 * archives exist.
 */
#include "test_support.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;
using proto::ipc::ToolCount;
using proto::ipc::UsageBucket;

class AuditViewsTest : public testing::StateTest {
 protected:
  // A negative age gives a timestamp in the future.
  std::string ts_at_age(std::chrono::nanoseconds age) { return base::format_ts(clock().wall_now() - age); }

  // Takes the timestamp as plain text so that a test can also store one that does not parse.
  // ASSERT_TRUE leaves only this helper, not the calling test.
  void append(std::string ts, std::string tool, std::optional<std::string> name, std::string outcome) {
    proto::AuditEntry e{.ts = std::move(ts),
                        .tool = std::move(tool),
                        .secret_name = std::move(name),
                        .destination = std::nullopt,
                        .actor = "daemon",
                        .outcome = std::move(outcome)};
    auto written = run(state().audit_checked(std::move(e)));
    ASSERT_TRUE(written) << written.error().to_string();
  }
  void append_aged(std::chrono::nanoseconds age, std::string tool, std::string name, std::string outcome) {
    append(ts_at_age(age), std::move(tool), std::move(name), std::move(outcome));
  }
  proto::ipc::SecretStats stats(std::string name) { return run(state().describe_stats(std::move(name))); }

  // Switches to a log that rotates every few kilobytes.
  void use_small_archives() {
    // The size has to be set before the restart, because the log is already open when a test body
    // begins.
    audit_rotate_bytes_ = 16 * 1024;
    restart();
  }
};

TEST_F(AuditViewsTest, PagesRunNewestFirstAcrossArchivesWithinTheReaderCaps) {
  use_small_archives();
  // The numbered names carry the order here; the timestamps play no part in the checks.
  for (int i = 0; i < 5000; ++i) append(base::now_ts(), "resolve", "n" + std::to_string(i), "ok");
  ASSERT_GT(audit::archives_in_order(dir())->size(), 3u);

  const auto tail = run(state().audit_tail(5000));
  // 5000 entries were asked for, so this is the reader's cap at work.
  ASSERT_EQ(tail.size(), 1000u);
  // The log's own rotation records sit between ours; ours run backwards.
  int last = 5000;
  for (const auto& e : tail) {
    if (e.tool != "resolve") continue;
    const int index = std::stoi(e.secret_name->substr(1));
    // The first of our entries must be n4999 and each later one exactly one lower, so an entry
    // skipped or repeated where two archives meet fails here.
    EXPECT_EQ(index, last - 1);
    last = index;
  }
  // Ending at 4099 or lower means at least 901 of the 1000 rows were ours, so the loop cannot pass
  // by skipping nearly everything.
  EXPECT_LT(last, 4100);

  const auto page = run(state().audit_page(10, 990));
  ASSERT_EQ(page.size(), 10u);
  // Offset 990 with limit 10 covers rows 990 to 999, the last ten of the long page.
  EXPECT_EQ(page, std::vector<proto::AuditEntry>(tail.begin() + 990, tail.end()));
  EXPECT_TRUE(run(state().audit_page(10, 25000)).empty());  // capped within 20,000 entries
}

// An egress audit must know when its entry did not reach the log.
TEST_F(AuditViewsTest, AFailedAppendIsReportedAndLeavesNoEntry) {
  proto::AuditEntry entry{.ts = base::now_ts(), .tool = "resolve", .secret_name = "db", .actor = "daemon", .outcome = "ok"};
  std::vector<std::string> lines;
  base::log::set_filter(base::log::Filter::at(base::log::Level::warn));
  base::log::testing::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  {
    // The fault is limited to this block so that the append further down can succeed.
    audit::testing::ScopedFault fault(audit::testing::Fault::write);
    EXPECT_FALSE(run(state().audit_checked(entry)));
    run(state().audit(entry));
  }
  // The sink refers to the local lines, so it must be removed before the test returns.
  base::log::testing::set_sink({});
  EXPECT_TRUE(run(state().audit_tail(10)).empty());
  // Two appends failed but one line was logged: audit_checked hands its error back silently, and
  // only audit writes a warning.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("failed to persist audit entry"), std::string::npos);
  EXPECT_TRUE(run(state().audit_checked(entry)));
  EXPECT_EQ(run(state().audit_tail(10)).size(), 1u);
}

TEST_F(AuditViewsTest, PagesNeedNoVaultAndLeaveActivityAlone) {
  append(base::now_ts(), "lock", std::nullopt, "ok");
  const Instant activity = run(state().last_activity());
  // Without this step a reader that did touch the activity would store the same instant, and the
  // comparison below could not notice.
  clock().advance(10s);
  EXPECT_EQ(run(state().audit_tail(5)).size(), 1u);
  EXPECT_EQ(run(state().last_activity()), activity);
}

// The reader caps a page at 1,000 entries; the statistics must still see
// every entry they ask for, older ones in archives included.
TEST_F(AuditViewsTest, StatisticsCountBeyondOnePageAcrossArchives) {
  use_small_archives();
  // The "db" entries go in first, so 3500 newer ones of another secret lie in front of them.
  // Reading only the newest 1000 would find none, while all 5000 fit within the 10000 the
  // statistics ask for.
  for (int i = 0; i < 1500; ++i) append_aged(std::chrono::hours(1), "resolve", "db", "ok");
  for (int i = 0; i < 3500; ++i) append_aged(1min, "resolve", "other", "ok");
  ASSERT_GT(audit::archives_in_order(dir())->size(), 3u);
  const auto s = stats("db");
  EXPECT_EQ(s.last_7d, (UsageBucket{.ok = 1500}));
  EXPECT_EQ(s.last_30d, (UsageBucket{.ok = 1500}));
  EXPECT_EQ(s.by_tool_30d, (std::vector<ToolCount>{{"resolve", 1500}}));
}

TEST_F(AuditViewsTest, WindowsOutcomesAndLastTimes) {
  const std::string newest_resolve = ts_at_age(50s);
  const std::string revealed = ts_at_age(-500ms);  // half a second ahead still counts
  append_aged(604800s, "resolve", "db", "ok");       // both windows
  append_aged(604801s, "resolve", "db", "denied");   // 30 days only
  append_aged(2592000s, "capture", "db", "warn");    // exactly 30 days: counts, as an error
  append_aged(2592001s, "resolve", "db", "ok");      // too old for anything
  append_aged(-1s, "resolve", "db", "ok");           // a second in the future
  append_aged(100s, "resolve", "db", "OK");          // not "ok": an error
  append_aged(100s, "resolve", "db", "ok");
  append(newest_resolve, "resolve", "db", "ok");
  append_aged(10s, "resolve", "db", "denied");       // newer, but refused
  append(revealed, "reveal", "db", "ok");
  append("yesterday", "resolve", "db", "ok");
  append_aged(5s, "resolve", "DB", "ok");
  append(ts_at_age(5s), "resolve", std::nullopt, "ok");

  const auto s = stats("db");
  // Within 7 days the ok entries are those aged 604800, 100 and 50 seconds plus the reveal; the
  // refusal at 10 seconds and the "OK" entry make one each. The 30-day bucket adds the refusal at
  // 604801 seconds and the capture.
  EXPECT_EQ(s.last_7d, (UsageBucket{.ok = 4, .denied = 1, .error = 1}));
  EXPECT_EQ(s.last_30d, (UsageBucket{.ok = 4, .denied = 2, .error = 2}));
  // Tools are counted whatever the outcome, so resolve has three ok, two denied and one error. The
  // total of 8 matches the 30-day bucket, and capture precedes reveal by name.
  EXPECT_EQ(s.by_tool_30d, (std::vector<ToolCount>{{"resolve", 6}, {"capture", 1}, {"reveal", 1}}));
  EXPECT_EQ(s.last_resolved_at, newest_resolve);
  EXPECT_EQ(s.last_revealed_at, revealed);
}

TEST_F(AuditViewsTest, EightBusiestActionsTiesByName) {
  // Appended in reverse so that alphabetical order in the result cannot come from the order of
  // insertion.
  const char* tools[] = {"i", "h", "g", "f", "e", "d", "c", "b", "a"};
  for (const char* tool : tools) append_aged(1h, tool, "db", "ok");
  // One success and one refusal both count as use, which puts "z" first although its name sorts
  // last.
  append_aged(1h, "z", "db", "ok");
  append_aged(1h, "z", "db", "denied");
  const auto s = stats("db");
  ASSERT_EQ(s.by_tool_30d.size(), 8u);
  EXPECT_EQ(s.by_tool_30d.front(), (ToolCount{"z", 2}));
  EXPECT_EQ(s.by_tool_30d[1], (ToolCount{"a", 1}));
  EXPECT_EQ(s.by_tool_30d.back(), (ToolCount{"g", 1}));  // "h" and "i" lose the tie at the cut
}

TEST_F(AuditViewsTest, ASecretWithoutEntriesHasEmptyStatistics) {
  append_aged(1h, "resolve", "other", "ok");
  const auto s = stats("db");
  EXPECT_EQ(s, proto::ipc::SecretStats{});
  // Pins the serialized form too: missing times are written as null and the empty list as [], not
  // left out.
  EXPECT_EQ(base::json::to_json(s),
            R"({"last_7d":{"ok":0,"denied":0,"error":0},"last_30d":{"ok":0,"denied":0,"error":0},)"
            R"("by_tool_30d":[],"last_resolved_at":null,"last_revealed_at":null})");
}

}  // namespace
}  // namespace tresk::daemon
