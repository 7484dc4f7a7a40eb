// The grouped audit writer from many tasks on several threads: every append
// becomes exactly one record of one verifiable chain, each caller resumes
// only once its own entry is in the file, and a failed write fails every
// entry it carried and leaves no trace.

#include "tresk/daemon/audit_writer.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "test_support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/base/time.hpp"

namespace tresk::daemon {
namespace {

constexpr int kTasks = 400;

proto::AuditEntry entry_named(const std::string& name) {
  return proto::AuditEntry{
      .ts = base::now_ts(), .tool = "resolve", .secret_name = name, .actor = "daemon", .outcome = "ok"};
}

class AuditWriterTest : public ::testing::Test {
 protected:
  AuditWriter& open(bool on_rotate = true, std::uint64_t rotate_limit = 0, bool grouped = true) {
    auto log = audit::AuditLog::open_with(tmp_.path(), on_rotate, rotate_limit);
    if (!log) {
      ADD_FAILURE() << log.error().to_string();
      std::abort();
    }
    writer_.emplace(std::move(*log), grouped);
    return *writer_;
  }
  std::filesystem::path live() const { return tmp_.path() / "audit.log"; }

  // How many records of the whole log (archives and live file) carry each
  // secret name.
  std::map<std::string, int> names_in_log() {
    std::map<std::string, int> out;
    auto files = audit::archives_in_order(tmp_.path());
    EXPECT_TRUE(files);
    files->push_back(live());
    for (const auto& f : *files) {
      const auto entries = audit::read_entries(f).value();
      for (const auto& e : entries) {
        if (e.secret_name) ++out[*e.secret_name];
      }
    }
    return out;
  }

  // Runs `body(i)` as kTasks tasks on four threads.
  template <class Body>
  void run_tasks(Body body) {
    asio::thread_pool pool(4);
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) {
      asio::co_spawn(
          pool,
          [&body, &done, i]() -> asio::awaitable<void> {
            co_await body(i);
            ++done;
          },
          asio::detached);
    }
    ASSERT_TRUE(testing::finish(pool, done, kTasks)) << "appends still waiting: " << kTasks - done.load();
  }

  void fail(const std::string& text) {
    std::lock_guard lock(failures_mutex_);
    failures_ += text;
  }

  testing::TempDir tmp_;
  std::optional<AuditWriter> writer_;
  std::mutex failures_mutex_;
  std::string failures_;
};

// The ways the daemon writes: grouped behind a flush of every group, or
// (when the log flushes only on rotation) each caller on its own.
struct WriteMode {
  const char* name;
  bool on_rotate;
  bool grouped;
};
constexpr WriteMode kModes[] = {
    {"grouped, flushing on rotation", true, true},
    {"grouped, flushing every group", false, true},
    {"each caller itself, flushing on rotation", true, false},
};

TEST_F(AuditWriterTest, ConcurrentAppendsEachBecomeOneRecordOfOneChain) {
  for (const WriteMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    writer_.reset();
    std::filesystem::remove_all(tmp_.path());
    // Rotating now and then: groups and rotations interleave.
    AuditWriter& writer = open(mode.on_rotate, 16 * 1024, mode.grouped);
    failures_.clear();
    // Each task appends two entries, one after the other.
    run_tasks([&](int i) -> asio::awaitable<void> {
      for (int step = 0; step < 2; ++step) {
        const std::string name = "S" + std::to_string(i) + (step == 0 ? "-a" : "-b");
        auto e = entry_named(name);
        auto written = co_await writer.append(e);
        if (!written) fail(name + ": " + written.error().to_string() + "\n");
      }
    });
    EXPECT_EQ(failures_, "");
    EXPECT_EQ(writer.queued(), 0u);

    const auto names = names_in_log();
    EXPECT_EQ(names.size(), static_cast<std::size_t>(2 * kTasks));
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
    // A task's later entry is later in the chain.
    std::map<std::string, std::size_t> position;
    std::size_t at = 0;
    auto files = audit::archives_in_order(tmp_.path()).value();
    files.push_back(live());
    for (const auto& f : files) {
      const auto entries = audit::read_entries(f).value();
      for (const auto& e : entries) {
        if (e.secret_name) position[*e.secret_name] = at;
        ++at;
      }
    }
    for (int i = 0; i < kTasks; ++i) {
      const std::string s = "S" + std::to_string(i);
      EXPECT_LT(position[s + "-a"], position[s + "-b"]) << s;
    }
    auto verified = writer.log().verify();
    ASSERT_TRUE(verified) << verified.error().to_string();
    EXPECT_GE(*verified, static_cast<std::uint64_t>(2 * kTasks));
    EXPECT_GT(audit::archives_in_order(tmp_.path())->size(), 0u);
  }
}

TEST_F(AuditWriterTest, ACallerResumesOnlyOnceItsEntryIsInTheFile) {
  for (const bool grouped : {true, false}) {
    SCOPED_TRACE(grouped ? "grouped" : "each caller itself");
    writer_.reset();
    std::filesystem::remove_all(tmp_.path());
    AuditWriter& writer = open(true, 0, grouped);
    failures_.clear();
    run_tasks([&](int i) -> asio::awaitable<void> {
      const std::string name = "S" + std::to_string(i);
      auto e = entry_named(name);
      auto written = co_await writer.append(e);
      if (!written) {
        fail(name + " failed\n");
        co_return;
      }
      // Read back at once, while other appends are still being written.
      bool found = false;
      const auto entries = audit::read_entries(live()).value();
      for (const auto& got : entries) found = found || got.secret_name == name;
      if (!found) fail(name + " was not in the file when its append returned\n");
    });
    EXPECT_EQ(failures_, "");
  }
}

TEST_F(AuditWriterTest, AFailedWriteFailsEveryEntryItCarriedAndLeavesNothing) {
  for (const WriteMode& mode : {kModes[1], kModes[2]}) {
    SCOPED_TRACE(mode.name);
    writer_.reset();
    std::filesystem::remove_all(tmp_.path());
    AuditWriter& writer = open(mode.on_rotate, 0, mode.grouped);
    {
      audit::testing::ScopedFault full_disk(audit::testing::Fault::write);
      std::atomic<int> refused{0};
      run_tasks([&](int i) -> asio::awaitable<void> {
        auto e = entry_named("S" + std::to_string(i));
        auto written = co_await writer.append(e);
        if (!written && written.error().kind == audit::AuditError::Kind::Append) ++refused;
      });
      EXPECT_EQ(refused.load(), kTasks);
      EXPECT_EQ(base::fs::read_file(live()).value_or("?"), "");
    }
    // The chain goes on from where it stood.
    auto e = entry_named("after");
    asio::io_context io;
    auto written = testing::run(io, writer.append(e));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(writer.log().chain_state().next_seq, 2u);
    EXPECT_EQ(writer.log().verify().value_or(0), 1u);
  }
}

}  // namespace
}  // namespace tresk::daemon
