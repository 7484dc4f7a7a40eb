// The peer baseline file, its reload on rewrite and the warn-once rules.
#include "server/baseline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "test_support.hpp"
#include "tresk/base/log.hpp"

namespace tresk::daemon::server {
namespace {

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns.
void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class BaselineFileTest : public testing::StateTest {
 protected:
  std::filesystem::path file() const { return dir() / "peer-baseline.json"; }
};

TEST_F(BaselineFileTest, WhatLoads) {
  struct Case {
    std::string text;
    std::optional<std::set<std::string>> digests;
  };
  // The version must be present and a non-negative whole number, but its value is free: 7 loads
  // like 1. Unknown keys such as `created_at` are ignored, while repeated keys and trailing text
  // spoil the file. Equal digests collapse, so "d1", "d1" and "D2" give a set of two, with case
  // kept.
  const std::vector<Case> cases = {
      {R"({"version": 7, "binaries": {"a": "x"}})", std::set<std::string>{"x"}},
      {R"( {"created_at": "t", "binaries": {"a": "d1", "b": "d1", "c": "D2"}, "version": 1} )",
       std::set<std::string>{"d1", "D2"}},
      {R"({"version": 1, "binaries": {}})", std::nullopt},
      {R"({"version": 1})", std::nullopt},
      {R"({"binaries": {"a": "x"}})", std::nullopt},
      {R"({"version": -1, "binaries": {"a": "x"}})", std::nullopt},
      {R"({"version": 1.5, "binaries": {"a": "x"}})", std::nullopt},
      {R"({"version": 1, "binaries": {"a": "x"}} trailing)", std::nullopt},
      {R"({"version": 1, "version": 2, "binaries": {"a": "x"}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    write(file(), c.text);
    EXPECT_EQ(load_peer_baseline_at(file()), c.digests) << c.text;
  }
  EXPECT_FALSE(load_peer_baseline_at(dir() / "missing.json"));
}

class BaselineReloadTest : public testing::StateTest {
 protected:
  // The path is a state option, so the state is restarted with it. The file itself is not created
  // here, and a test begins without a baseline until it writes one.
  BaselineReloadTest() {
    StateOptions o;
    o.baseline_path = dir() / "peer-baseline.json";
    restart(std::move(o));
  }
  std::filesystem::path file() const { return dir() / "peer-baseline.json"; }
  Call call_from(std::string exe, std::string sha) {
    return Call{state_, ipc::PeerInfo{.pid = 7, .exe_path = std::move(exe), .exe_sha256 = std::move(sha)}};
  }
  // Looks at the last 100 entries only, so a test that expects more warnings than that would need
  // a larger tail. The comparison adds 0 or 1 per entry.
  std::size_t warn_entries() {
    std::size_t n = 0;
    for (const auto& e : run(state().audit_tail(100))) n += e.tool == "peer_unpinned" && e.outcome == "warn";
    return n;
  }
  // Moves the time by five seconds instead of relying on the clock, since two quick writes may get
  // the same time and would then look unchanged.
  void bump_mtime() {
    auto t = std::filesystem::last_write_time(file());
    std::filesystem::last_write_time(file(), t + std::chrono::seconds(5));
  }
};

TEST_F(BaselineReloadTest, LoadsOnFirstConnectionAndWarnsOncePerExecutable) {
  auto none = call_from("/bin/agent", "aaaa");
  run(maybe_warn_unpinned_peer(none));  // no file: nothing loaded, nothing said
  EXPECT_FALSE(state().peer_baseline());
  EXPECT_EQ(warn_entries(), 0u);

  // The call above returned for lack of a baseline before the path was marked as warned, so the
  // same executable still gets its first warning below.
  write(file(), R"({"version":1,"binaries":{"tresk":"pinned"}})");
  auto unpinned = call_from("/bin/agent", "aaaa");
  run(maybe_warn_unpinned_peer(unpinned));
  ASSERT_TRUE(state().peer_baseline());
  EXPECT_EQ(state().peer_baseline()->digests, std::set<std::string>{"pinned"});
  EXPECT_EQ(warn_entries(), 1u);
  run(maybe_warn_unpinned_peer(unpinned));
  EXPECT_EQ(warn_entries(), 1u);  // once per executable path

  auto entries = run(state().audit_tail(1));
  EXPECT_EQ(entries[0].peer_pid, 7u);
  EXPECT_EQ(entries[0].peer_exe_sha256, "aaaa");
  // The event concerns the connection and no secret, so the name stays empty.
  EXPECT_FALSE(entries[0].secret_name);

  auto pinned = call_from("/bin/tresk", "pinned");
  run(maybe_warn_unpinned_peer(pinned));
  EXPECT_EQ(warn_entries(), 1u);
  // Digests compare exactly: another case is another digest.
  auto upper = call_from("/bin/tresk2", "PINNED");
  run(maybe_warn_unpinned_peer(upper));
  EXPECT_EQ(warn_entries(), 2u);
  EXPECT_TRUE(peer_is_pinned(state(), pinned.peer));
  EXPECT_FALSE(peer_is_pinned(state(), upper.peer));
  EXPECT_FALSE(peer_is_pinned(state(), std::nullopt));
}

TEST_F(BaselineReloadTest, RewriteReloadsAndRearmsTheWarning) {
  write(file(), R"({"version":1,"binaries":{"tresk":"one"}})");
  auto agent = call_from("/bin/agent", "aaaa");
  run(maybe_warn_unpinned_peer(agent));
  EXPECT_EQ(warn_entries(), 1u);

  // Same content, new time: reloaded, warned again.
  bump_mtime();
  run(maybe_warn_unpinned_peer(agent));
  EXPECT_EQ(warn_entries(), 2u);

  // A broken rewrite keeps the last good baseline and is retried.
  write(file(), "{broken");
  bump_mtime();
  // The count stays at 2 below because a failed reload does not clear the record of warned paths;
  // only a successful one does.
  run(maybe_warn_unpinned_peer(agent));
  EXPECT_EQ(state().peer_baseline()->digests, std::set<std::string>{"one"});
  EXPECT_EQ(warn_entries(), 2u);
  // This version lists the agent's digest too, so the reload brings no new warning for it.
  write(file(), R"({"version":1,"binaries":{"tresk":"two","agent":"aaaa"}})");
  bump_mtime();
  run(maybe_warn_unpinned_peer(agent));
  EXPECT_EQ(state().peer_baseline()->digests, (std::set<std::string>{"two", "aaaa"}));

  // Deleting the file keeps it in force.
  std::filesystem::remove(file());
  run(maybe_warn_unpinned_peer(agent));
  EXPECT_EQ(state().peer_baseline()->digests, (std::set<std::string>{"two", "aaaa"}));
}

// The lines logged while it lives.
class LogLines {
 public:
  LogLines() {
    base::log::set_filter(base::log::Filter::at(base::log::Level::info));
    base::log::testing::set_sink([this](std::string_view line) {
      // Lines arrive from several pool threads at once in the test below.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() {
    // The sink captures `this`, so it is removed in the destructor's body, before the members it
    // writes to are destroyed.
    base::log::testing::set_sink({});
    base::log::set_filter(base::log::Filter::at(base::log::Level::info));
  }
  std::size_t count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Every round offers one change of the file to 32 connections that run on 8 threads. However they
// interleave, one of them reloads and one warning follows. After the last round, 640 connections
// have produced 20 reloads and 20 warnings.
TEST_F(BaselineReloadTest, ConnectionsThatMeetOneRewriteReloadItOnceAndWarnOnce) {
  LogLines log;
  constexpr int kRewrites = 20;
  constexpr int kConnections = 32;
  for (int round = 0; round < kRewrites; ++round) {
    if (round == 0) {
      write(file(), R"({"version":1,"binaries":{"tresk":"one"}})");
    } else {
      // The content stays the same from round to round; the new time alone makes the file count as
      // rewritten and allows the next warning.
      bump_mtime();
    }
    asio::thread_pool pool(8);
    std::atomic<int> done{0};
    for (int i = 0; i < kConnections; ++i) {
      asio::co_spawn(
          pool,
          [this, &done]() -> asio::awaitable<void> {
            Call agent = call_from("/bin/agent", "aaaa");
            co_await maybe_warn_unpinned_peer(agent);
            // Counted after the awaited check, so reaching 32 means that the checks are over and
            // the totals below are final.
            ++done;
          },
          asio::detached);
    }
    ASSERT_TRUE(testing::finish(pool, done, kConnections));
    EXPECT_EQ(log.count("peer baseline reloaded after rewrite"), static_cast<std::size_t>(round) + 1);
    EXPECT_EQ(warn_entries(), static_cast<std::size_t>(round) + 1);
  }
}

TEST_F(BaselineReloadTest, PeerWithoutPathOrDigestIsNeverWarnedAbout) {
  write(file(), R"({"version":1,"binaries":{"tresk":"one"}})");
  // A baseline is loaded by this call, but with neither path nor digest there is nothing to
  // compare or to name in a warning.
  Call anonymous{state_, ipc::PeerInfo{.pid = 9}};
  run(maybe_warn_unpinned_peer(anonymous));
  Call none{state_, std::nullopt};
  run(maybe_warn_unpinned_peer(none));
  EXPECT_EQ(warn_entries(), 0u);
  EXPECT_FALSE(peer_is_pinned(state(), anonymous.peer));
}

}  // namespace
}  // namespace tresk::daemon::server
