// One writer per audit directory (real processes, forked), a failed write
// that never cuts another writer's bytes, the rotation marker that verify
// requires and open repairs, and entries whose text is not UTF-8.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "test_support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/base/testing/child_process.hpp"

namespace tresk::audit {
namespace {

namespace stdfs = std::filesystem;
using test::entry;
using test::join_lines;
using test::lines_of;
using test::slurp;
using test::spit;
using test::TempDir;

using base::testing::exit_code;
using base::testing::Signal;
using base::testing::spawn;

AuditLog open_ok(const stdfs::path& dir, std::uint64_t limit = 0) {
  auto log = AuditLog::open_with(dir, true, limit);
  if (!log) {
    ADD_FAILURE() << log.error().to_string();
    std::abort();
  }
  return std::move(*log);
}

std::string verify_text(const stdfs::path& dir) {
  auto log = AuditLog::open_read_only(dir);
  if (!log) return log.error().to_string();
  auto r = log->verify();
  return r ? "verified " + std::to_string(*r) : r.error().message();
}

stdfs::path live(const stdfs::path& dir) { return dir / "audit.log"; }

TEST(AuditWriter, ASecondProcessGetsTheLogReadOnlyAndWritesNothing) {
  TempDir tmp;
  { auto log = open_ok(tmp.path()); ASSERT_TRUE(log.append(entry(1))); }
  Signal ready, done;
  const pid_t child = spawn([&] {
    auto log = AuditLog::open_with(tmp.path(), true, 0);
    if (!log || !log->writable() || !log->append(entry(2))) return 1;
    ready.send();
    done.wait();
    return log->append(entry(3)) ? 0 : 1;
  });
  ASSERT_TRUE(ready.wait());

  const std::string before = slurp(live(tmp.path()));
  {
    auto second = AuditLog::open_with(tmp.path(), true, 0);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->writable());
    auto r = second->append(entry(9));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AuditError::Kind::ReadOnly);
    EXPECT_EQ(r.error().message(), "audit log " + live(tmp.path()).string() +
                                       " is read-only here: another process holds its writer lock");
    // Reading still works.
    EXPECT_EQ(second->verify().value_or(0), 2u);
    EXPECT_EQ(second->tail_page(10, 0)->size(), 2u);
  }
  EXPECT_EQ(slurp(live(tmp.path())), before);

  done.send();
  ASSERT_EQ(exit_code(child), 0);
  EXPECT_EQ(verify_text(tmp.path()), "verified 3");
  auto log = open_ok(tmp.path());
  EXPECT_TRUE(log.writable());
  EXPECT_EQ(log.chain_state().next_seq, 4u);
}

TEST(AuditWriter, AReadOnlyOpenTakesNoLockAndCreatesNothing) {
  TempDir tmp;
  auto missing = AuditLog::open_read_only(tmp.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (tmp.path() / "none" / "audit.key").string());
  EXPECT_FALSE(stdfs::exists(tmp.path() / "none"));

  { auto log = open_ok(tmp.path()); ASSERT_TRUE(log.append(entry(1))); }
  auto reader = AuditLog::open_read_only(tmp.path());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->writable());
  EXPECT_EQ(reader->append(entry(2)).error().kind, AuditError::Kind::ReadOnly);
  // The writer is not kept out by the reader.
  auto writer = open_ok(tmp.path());
  EXPECT_TRUE(writer.writable());
  ASSERT_TRUE(writer.append(entry(2)));
  EXPECT_EQ(reader->verify().value_or(0), 2u);
}

TEST(AuditWriter, AFailedWriteNeverCutsBytesThatCameAfterThisWritersOwn) {
  TempDir tmp;
  auto log = open_ok(tmp.path());
  ASSERT_TRUE(log.append(entry(1)));
  // Bytes some other writer appended behind this one's back.
  const std::string foreign = R"({"seq":2,"from":"elsewhere"})" "\n";
  {
    const int fd = ::open(live(tmp.path()).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    ::close(fd);
  }
  const std::string with_foreign = slurp(live(tmp.path()));
  {
    testing::ScopedFault fault(testing::Fault::write);
    ASSERT_FALSE(log.append(entry(2)));
  }
  // Only this writer's half line went; the foreign line is whole.
  EXPECT_EQ(slurp(live(tmp.path())), with_foreign);
  ASSERT_TRUE(log.append(entry(2)));
  const auto lines = lines_of(slurp(live(tmp.path())));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1] + "\n", foreign);
}

TEST(AuditWriter, VerifyRequiresTheRotationMarkerAfterEveryArchive) {
  TempDir tmp;
  { auto log = open_ok(tmp.path(), 1); for (int i = 1; i <= 3; ++i) ASSERT_TRUE(log.append(entry(i))); }
  ASSERT_EQ(verify_text(tmp.path()), "verified 6");
  const std::string marker_and_more = slurp(live(tmp.path()));

  // Emptying the live log after a rotation is caught.
  spit(live(tmp.path()), "");
  EXPECT_EQ(verify_text(tmp.path()),
            live(tmp.path()).string() + " does not start with the audit_rotate marker at seq 6: chain broken");
  stdfs::remove(live(tmp.path()));
  EXPECT_EQ(verify_text(tmp.path()),
            live(tmp.path()).string() + " does not start with the audit_rotate marker at seq 6: chain broken");
  spit(live(tmp.path()), marker_and_more);
  EXPECT_EQ(verify_text(tmp.path()), "verified 6");

  // A chain whose MACs all hold but whose second file starts with an
  // ordinary record: one log cut into two files by hand.
  TempDir cut;
  { auto log = open_ok(cut.path()); for (int i = 1; i <= 3; ++i) ASSERT_TRUE(log.append(entry(i))); }
  auto lines = lines_of(slurp(live(cut.path())));
  spit(archive_path(cut.path(), 2), join_lines({lines[0], lines[1]}));
  spit(live(cut.path()), join_lines({lines[2]}));
  EXPECT_EQ(verify_text(cut.path()),
            live(cut.path()).string() + " does not start with the audit_rotate marker at seq 3: chain broken");
}

TEST(AuditWriter, ACrashBetweenTheArchiveRenameAndTheMarkerIsRepairedAtOpen) {
  // The crash leaves the live log missing (before the fresh log was made)
  // or empty (before the marker was written).
  for (bool created : {false, true}) {
    TempDir tmp;
    { auto log = open_ok(tmp.path()); for (int i = 1; i <= 2; ++i) ASSERT_TRUE(log.append(entry(i))); }
    stdfs::rename(live(tmp.path()), archive_path(tmp.path(), 2));
    if (created) spit(live(tmp.path()), "");
    ASSERT_NE(verify_text(tmp.path()).find("audit_rotate marker"), std::string::npos);

    // A reader repairs nothing.
    { auto reader = AuditLog::open_read_only(tmp.path()); ASSERT_TRUE(reader); }
    EXPECT_EQ(stdfs::exists(live(tmp.path())), created);

    auto log = open_ok(tmp.path());
    EXPECT_EQ(log.chain_state().next_seq, 4u) << created;
    const auto written = read_entries(live(tmp.path()));
    ASSERT_EQ(written->size(), 1u) << created;
    EXPECT_EQ(written->front().tool, "audit_rotate");
    ASSERT_TRUE(log.append(entry(3)));
    EXPECT_EQ(verify_text(tmp.path()), "verified 4") << created;
  }
}

TEST(AuditWriter, AMarkerWhoseWriteFailedIsWrittenByTheNextAppend) {
  TempDir tmp;
  std::uint64_t line = 0;
  {
    TempDir probe;
    auto p = open_ok(probe.path());
    ASSERT_TRUE(p.append(entry(1)));
    line = p.live_size();
  }
  auto log = open_ok(tmp.path(), line);  // every entry rotates
  {
    testing::ScopedFault fault(testing::Fault::marker);
    auto r = log.append(entry(1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().entry_written);
  }
  EXPECT_NE(verify_text(tmp.path()).find("audit_rotate marker at seq 2"), std::string::npos);
  // Marker 2 first, then the entry (3), whose rotation writes marker 4.
  ASSERT_TRUE(log.append(entry(2)));
  EXPECT_EQ(verify_text(tmp.path()), "verified 4");
  EXPECT_EQ(read_entries(archive_path(tmp.path(), 3))->front().tool, "audit_rotate");
}

TEST(AuditWriter, AnEntryWhoseTextIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  auto log = open_ok(tmp.path());
  ASSERT_TRUE(log.append(entry(1)));
  const std::string before = slurp(live(tmp.path()));

  struct Case {
    const char* field;
    std::function<void(proto::AuditEntry&)> spoil;
  };
  const std::string bad = "\xe2\x82";  // a cut euro sign
  const std::vector<Case> cases{
      {"secret_name", [&](proto::AuditEntry& e) { e.secret_name = "KEY_" + bad; }},
      {"tool", [&](proto::AuditEntry& e) { e.tool = bad; }},
      {"peer_exe_path", [&](proto::AuditEntry& e) { e.peer_exe_path = "/bin/" + bad; }},
      {"ts", [&](proto::AuditEntry& e) { e.ts = "\xff"; }},
  };
  for (const Case& c : cases) {
    proto::AuditEntry e = entry(2);
    c.spoil(e);
    auto r = log.append(e);
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error().to_string(),
              "appending to " + live(tmp.path()).string() + ": `" + c.field + "` is not valid UTF-8");
    EXPECT_EQ(slurp(live(tmp.path())), before) << c.field;
  }
  ASSERT_TRUE(log.append(entry(2)));
  EXPECT_EQ(verify_text(tmp.path()), "verified 2");
}

// Where another failure can come before anything is written (a log opened
// read-only, a rotation marker still to write), an entry whose text is not
// UTF-8 is still refused for its text first, and a good one gets the other
// failure.
TEST(AuditWriter, TextThatIsNotUtf8IsReportedBeforeAFailureThatPrecedesTheWrite) {
  struct Case {
    const char* name;
    // Makes `log` fail every append before writing, while `armed` lives.
    std::function<void(const stdfs::path& dir, std::optional<AuditLog>& log,
                       std::optional<testing::ScopedFault>& armed)> set_up;
    std::string other_failure;
  };
  const std::vector<Case> cases{
      {"read-only",
       [](const stdfs::path& dir, std::optional<AuditLog>& log, std::optional<testing::ScopedFault>&) {
         auto reader = AuditLog::open_with(dir, true, 0);
         ASSERT_TRUE(reader);
         ASSERT_FALSE(reader->writable());
         log.emplace(std::move(*reader));
       },
       "read-only"},
      {"marker pending",
       [](const stdfs::path& dir, std::optional<AuditLog>& log, std::optional<testing::ScopedFault>& armed) {
         log.emplace(open_ok(dir / "rotating", 1));
         armed.emplace(testing::Fault::marker);
         ASSERT_FALSE(log->append(entry(1)));  // rotates; its marker fails and stays pending
       },
       "appending to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto writer = open_ok(tmp.path());
    std::optional<AuditLog> log;
    std::optional<testing::ScopedFault> armed;
    c.set_up(tmp.path(), log, armed);
    ASSERT_TRUE(log);
    proto::AuditEntry bad = entry(2);
    bad.secret_name = "KEY_\xff";
    auto refused = log->append(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("`secret_name` is not valid UTF-8"), std::string::npos)
        << refused.error().to_string();
    auto other = log->append(entry(2));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().to_string().find("not valid UTF-8"), std::string::npos);
    EXPECT_NE(other.error().to_string().find(c.other_failure), std::string::npos) << other.error().to_string();
  }
}

}  // namespace
}  // namespace tresk::audit
