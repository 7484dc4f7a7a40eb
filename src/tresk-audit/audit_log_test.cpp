/*
 * Runs an AuditLog on real files in temporary directories and checks both what its calls return
 * and the bytes they leave on disk. The usual path is open_ok, then append_ok or a Batch, then a
 * look at the files through slurp or read_entries, and verify_ok to walk the chain. Each record
 * carries the MAC of the one before it, also across the step from an archive to the live log, and
 * the audit_rotate markers take sequence numbers too, so expected counts include them. Injected
 * faults last as long as their scope. Blocks also close a log before its directory is opened
 * again, because a second opener beside a living writer cannot append.
 */
#include "tresk/audit/audit_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tresk/base/json.hpp"
#include "tresk/base/time.hpp"

namespace tresk::audit {
namespace {

namespace stdfs = std::filesystem;
using test::entry;
using test::lines_of;
using test::slurp;
using test::spit;
using test::TempDir;

// If stat fails, the zeroed struct makes the result 0, so the caller's comparison fails as well.
// The mask keeps the set-id and sticky bits, so a stray one would show up next to the permission
// bits.
mode_t mode_of(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// There is no AuditLog to hand back after a failure, so the error is recorded first and the
// process then aborts. The default limit of 0 turns rotation off. Tests see rotation with
// on_rotate false as well as true, so a test that needs it must pass a limit.
AuditLog open_ok(const stdfs::path& dir, bool on_rotate = true, std::uint64_t limit = 0) {
  auto log = AuditLog::open_with(dir, on_rotate, limit);
  if (!log) {
    ADD_FAILURE() << log.error().to_string();
    std::abort();
  }
  return std::move(*log);
}

// ASSERT_TRUE returns from this helper only. The calling test carries on after a failed append, so
// later expectations may fail as a consequence of the first.
void append_ok(AuditLog& log, const proto::AuditEntry& e) {
  auto r = log.append(e);
  ASSERT_TRUE(r) << r.error().to_string();
}

// Returns the number of records verified, markers included. On a failure it gives 0, so the
// caller's comparison with a positive count fails too.
std::uint64_t verify_ok(const AuditLog& log) {
  auto r = log.verify();
  EXPECT_TRUE(r) << r.error().to_string();
  return r.value_or(0);
}

// Every entry of the directory in chain order: archives, then the live log.
std::vector<proto::AuditEntry> all_entries(const stdfs::path& dir) {
  std::vector<proto::AuditEntry> out;
  auto archives = archives_in_order(dir);
  EXPECT_TRUE(archives);
  // archives_in_order does not list the live log, so it is added by hand, and last because its
  // records are the newest.
  archives->push_back(dir / "audit.log");
  for (const auto& p : *archives) {
    // read_entries passes over lines it cannot read, so the size of the result says nothing about
    // an unbroken chain; that takes verify.
    auto es = read_entries(p);
    EXPECT_TRUE(es);
    out.insert(out.end(), es->begin(), es->end());
  }
  return out;
}

TEST(AuditLogOpen, CreatesDirectoryKeyAndLogWithPrivateModes) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so opening has to create the parent as well.
  const stdfs::path dir = tmp.path() / "a" / "b";
  auto log = open_ok(dir, false, kDefaultRotateBytes);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(stdfs::file_size(dir / "audit.key"), 32u);
  EXPECT_EQ(mode_of(dir / "audit.key"), 0600u);
  EXPECT_EQ(stdfs::file_size(dir / "audit.log"), 0u);
  EXPECT_EQ(mode_of(dir / "audit.log"), 0600u);
  // An untouched log starts from the default ChainState: the first record gets seq 1 and a
  // previous MAC of all zeros, as the checks below show.
  EXPECT_EQ(log.chain_state(), ChainState{});

  append_ok(log, entry(1));
  const auto lines = lines_of(slurp(dir / "audit.log"));
  ASSERT_EQ(lines.size(), 1u);
  auto rec = read_record(lines[0]);
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(rec->record.seq, 1u);
  EXPECT_EQ(rec->record.prev_mac, std::string(64, '0'));
  // The record keeps the entry as its JSON text beside the parsed form. The MAC is computed over
  // that text, so the text itself has to match, not just the values.
  EXPECT_EQ(rec->record.entry.text, proto::audit_entry_json(entry(1)));
  EXPECT_EQ(rec->entry, entry(1));
  // The line is the declared Record, written compactly.
  EXPECT_EQ(lines[0], base::json::to_json(rec->record));
  EXPECT_TRUE(lines[0].starts_with(R"({"seq":1,"prev_mac":")")) << lines[0];

  // The MAC is keyed with the 32 bytes of the key file.
  std::string key_bytes = slurp(dir / "audit.key");
  // from_bytes takes a span of mutable bytes, which is why key_bytes is not const.
  auto key = MacKey::from_bytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(key_bytes.data()), 32));
  ASSERT_TRUE(key);
  // The MAC covers the sequence number, the previous MAC as raw bytes and the entry text. For
  // record 1 the previous MAC is Mac{}, the binary form of the 64 zero digits.
  EXPECT_EQ(rec->record.mac, mac_hex(key->record_mac(1, Mac{}, rec->record.entry.text)));
  EXPECT_EQ(verify_ok(log), 1u);
}

// The exact bytes of the lines under a known key, MACs included (worked out
// apart from this code): stored logs are verified against these bytes, so
// no change to how entries are written may alter a single one.
TEST(AuditLogFormat, WritesTheseExactLinesUnderAKnownKey) {
  TempDir tmp;
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  // The key has to be in place before the log is opened, since open makes a key of its own when
  // there is none. With the bytes 0 to 31 the MACs come out the same on every run.
  spit(tmp.path() / "audit.key", key);
  {
    auto log = open_ok(tmp.path());
    append_ok(log, entry(1));
    append_ok(log, proto::AuditEntry{.ts = "2026-12-27T12:00:01Z",
                                     .tool = "reveal",
                                     .secret_name = "a\"b\\c\n\t\x01" "caf\xc3\xa9",
                                     .destination = proto::destination::File{},
                                     .actor = "daemon",
                                     .outcome = "denied"});
    // The pid is the largest 32-bit unsigned value, so a signed conversion would show. Fields left
    // unset differ in the output: secret_name and destination are written as null, while the peer
    // fields are left out.
    append_ok(log, proto::AuditEntry{.ts = "2026-12-27T12:00:02Z",
                                     .tool = "lock",
                                     .actor = "daemon",
                                     .outcome = "ok",
                                     .peer_pid = 4294967295u});
  }
  const std::string zeros(64, '0');
  // The MAC that closes one line appears again as prev_mac of the next, so a change to one
  // record's bytes alters the expected text of those after it. The accented letter sits in an
  // ordinary literal because raw strings do not process \x escapes.
  const std::string want =
      R"({"seq":1,"prev_mac":")" + zeros +
      R"(","entry":{"ts":"2026-12-27T12:00:00.123456789Z","tool":"resolve","secret_name":"SECRET_1",)"
      R"("destination":{"kind":"env"},"actor":"daemon","outcome":"ok","peer_pid":1001,)"
      R"("peer_exe_path":"/usr/local/bin/tresk-exec","peer_exe_sha256":")" +
      std::string(64, 'c') +
      R"("},"mac":"15bb954666c97da16d9ecd8579d2fa769c1884a98134e98e0d1f1d81c2b2106b"})" "\n"
      R"({"seq":2,"prev_mac":"15bb954666c97da16d9ecd8579d2fa769c1884a98134e98e0d1f1d81c2b2106b",)"
      R"("entry":{"ts":"2026-12-27T12:00:01Z","tool":"reveal","secret_name":"a\"b\\c\n\t\u0001caf)" "\xc3\xa9"
      R"(","destination":{"kind":"file"},"actor":"daemon","outcome":"denied"},)"
      R"("mac":"7f2a172e880c6b842f410bda0d4ac8b88e271ee3aa4c5259cc493e2388da5293"})" "\n"
      R"({"seq":3,"prev_mac":"7f2a172e880c6b842f410bda0d4ac8b88e271ee3aa4c5259cc493e2388da5293",)"
      R"("entry":{"ts":"2026-12-27T12:00:02Z","tool":"lock","secret_name":null,"destination":null,)"
      R"("actor":"daemon","outcome":"ok","peer_pid":4294967295},)"
      R"("mac":"42efa59fce89bf2db1a2f1ac3f4acff0c2a688babbbfe45c4336c6735415aa2b"})" "\n";
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), want);
}

TEST(AuditLogOpen, TightensAnExistingDirectoryAndKeepsTheKey) {
  TempDir tmp;
  // Starts with a directory that others may read, so the check for 0700 shows that open changes an
  // existing directory and not just one it creates.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  { auto log = open_ok(tmp.path()); }
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
  const std::string key = slurp(tmp.path() / "audit.key");
  { auto log = open_ok(tmp.path()); }
  EXPECT_EQ(slurp(tmp.path() / "audit.key"), key) << "never rewritten";
}

TEST(AuditLogOpen, RefusesAKeyOfTheWrongLength) {
  // An empty file, one byte short and one byte over. The empty one matters because it must not be
  // taken for a missing key and filled in.
  for (std::size_t len : {0u, 31u, 33u}) {
    TempDir tmp;
    spit(tmp.path() / "audit.key", std::string(len, 'k'));
    auto log = AuditLog::open_with(tmp.path(), false, 0);
    ASSERT_FALSE(log) << len;
    EXPECT_EQ(log.error().kind, AuditError::Kind::KeyWrongLength);
    EXPECT_EQ(log.error().message(),
              "audit key at " + (tmp.path() / "audit.key").string() + " has wrong length; refusing to use");
    EXPECT_EQ(slurp(tmp.path() / "audit.key"), std::string(len, 'k')) << "left alone";
  }
}

TEST(AuditLogOpen, ReportsADirectoryThatCannotBeCreated) {
  TempDir tmp;
  spit(tmp.path() / "file", "x");
  // The parent is a regular file, so no directory can be made beneath it. The message names only
  // the step and the path; the reason comes through cause().
  auto log = AuditLog::open_with(tmp.path() / "file" / "sub", false, 0);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "creating audit dir " + (tmp.path() / "file" / "sub").string());
  EXPECT_TRUE(log.error().cause());
}

TEST(AuditLogOpen, ReopenContinuesTheChain) {
  TempDir tmp;
  {
    auto log = open_ok(tmp.path(), false);
    for (int i = 1; i <= 5; ++i) append_ok(log, entry(i));
  }
  const auto before = lines_of(slurp(tmp.path() / "audit.log"));
  // Taken from the file before the reopen, so the resumed state is compared with what was stored
  // and not with what the first object held in memory.
  auto fifth = read_record(before.back());
  ASSERT_TRUE(fifth);

  auto log = open_ok(tmp.path(), false);
  EXPECT_EQ(log.chain_state().next_seq, 6u);
  EXPECT_EQ(mac_hex(log.chain_state().last_mac), fifth->record.mac);
  append_ok(log, entry(6));
  auto sixth = read_record(lines_of(slurp(tmp.path() / "audit.log")).back());
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->record.seq, 6u);
  EXPECT_EQ(sixth->record.prev_mac, fifth->record.mac);
  EXPECT_EQ(verify_ok(log), 6u);
}

// ---------------------------------------------------------------------------
// Rotation.

TEST(AuditLogRotation, LimitZeroNeverRotates) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 0);
  // With no markers in the chain, 200 appends give exactly 200 verified records.
  for (int i = 0; i < 200; ++i) append_ok(log, entry(i));
  EXPECT_TRUE(archives_in_order(tmp.path())->empty());
  EXPECT_EQ(verify_ok(log), 200u);
}

TEST(AuditLogRotation, TheAppendThatReachesTheLimitRotatesAndTheMarkerContinues) {
  TempDir tmp;
  std::uint64_t line_size = 0;
  {
    // Measures one line in a directory of its own, so the log under test stays empty. The limit
    // below counts on records 1 to 4 having lines of equal length.
    TempDir probe;
    auto p = open_ok(probe.path());
    append_ok(p, entry(1));
    line_size = p.live_size();
  }
  // Three records fit below the limit; the fourth reaches it.
  auto log = open_ok(tmp.path(), false, 4 * line_size);
  for (int i = 1; i <= 3; ++i) append_ok(log, entry(i));
  EXPECT_TRUE(archives_in_order(tmp.path())->empty());
  // The file now holds exactly 4 * line_size bytes. Reaching the limit is enough to rotate; it
  // need not be passed.
  append_ok(log, entry(4));
  auto archives = archives_in_order(tmp.path());
  ASSERT_EQ(archives->size(), 1u);
  // An archive is named after the last seq it holds, here 4, padded with zeros so that sorting by
  // name is also sorting by seq.
  EXPECT_EQ(archives->front(), tmp.path() / "audit.log.00000000000000000004");
  EXPECT_EQ(mode_of(archives->front()), 0600u);
  EXPECT_EQ(mode_of(tmp.path() / "audit.log"), 0600u);

  const auto live = lines_of(slurp(tmp.path() / "audit.log"));
  ASSERT_EQ(live.size(), 1u);
  auto marker = read_record(live[0]);
  ASSERT_TRUE(marker);
  // The marker takes a number of its own: entries 1 to 4 are archived, the marker is 5, and verify
  // counts five records over the two files.
  EXPECT_EQ(marker->record.seq, 5u);
  EXPECT_EQ(marker->entry.tool, "audit_rotate");
  EXPECT_EQ(marker->entry.actor, "daemon");
  EXPECT_EQ(marker->entry.outcome, "ok");
  EXPECT_FALSE(marker->entry.secret_name);
  EXPECT_FALSE(marker->entry.destination);
  EXPECT_FALSE(marker->entry.peer_pid);
  EXPECT_TRUE(base::parse_rfc3339(marker->entry.ts)) << marker->entry.ts;
  auto last_archived = read_record(lines_of(slurp(archives->front())).back());
  EXPECT_EQ(marker->record.prev_mac, last_archived->record.mac);
  EXPECT_EQ(verify_ok(log), 5u);
}

TEST(AuditLogRotation, LimitOneRotatesEveryAppendAndVerifiesAcrossFiles) {
  TempDir tmp;
  {
    // Any record is longer than one byte, so each append rotates. The marker is too, yet it starts
    // no rotation of its own, or this would never end.
    auto log = open_ok(tmp.path(), true, 1);
    for (int i = 1; i <= 4; ++i) append_ok(log, entry(i));
    // entry 1 = seq 1; then marker/entry pairs: (2,3), (4,5), (6,7); live holds marker 8.
    EXPECT_EQ(verify_ok(log), 8u);
  }
  auto archives = archives_in_order(tmp.path());
  ASSERT_EQ(archives->size(), 4u);
  // Each name is the seq of the entry that closed the file. The even numbers belong to the
  // markers, which open the following file.
  const char* names[] = {"audit.log.00000000000000000001", "audit.log.00000000000000000003",
                         "audit.log.00000000000000000005", "audit.log.00000000000000000007"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*archives)[i].filename(), names[i]);
  auto second = read_entries((*archives)[1]);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0].tool, "audit_rotate");
  EXPECT_EQ((*second)[1], entry(2));

  // Reopening resumes after the live marker.
  auto log = open_ok(tmp.path(), true, 1);
  // The live file is already over the limit of 1, but opening does not rotate it: the next number
  // is 9, right after marker 8. The append below then takes 9 and its marker 10.
  EXPECT_EQ(log.chain_state().next_seq, 9u);
  append_ok(log, entry(5));
  EXPECT_EQ(verify_ok(log), 10u);
}

TEST(AuditLogRotation, AnEmptyLiveLogContinuesFromTheNewestArchiveWithItsMarker) {
  TempDir tmp;
  { auto log = open_ok(tmp.path(), true, 1); append_ok(log, entry(1)); append_ok(log, entry(2)); }
  // Live log lost its marker (seq 4); the archive ends at seq 3. The writer
  // puts the marker back first, continuing the archive's chain.
  spit(tmp.path() / "audit.log", "");
  // Read before the reopen, so that the expected previous MAC comes from the archive as it stood
  // when the live log was emptied.
  const auto newest = archives_in_order(tmp.path())->back();
  auto log = open_ok(tmp.path(), true, 0);
  auto marker = read_entries(tmp.path() / "audit.log");
  ASSERT_EQ(marker->size(), 1u);
  EXPECT_EQ(marker->front().tool, "audit_rotate");
  EXPECT_EQ(read_raw_record(lines_of(slurp(tmp.path() / "audit.log"))[0])->prev_mac,
            mac_hex(tail_chain_state(newest)->last_mac));
  // The restored marker takes seq 4 again, the number of the lost one, so the chain has no gap and
  // entry 3 becomes seq 5. The limit of 0 keeps that append from rotating.
  EXPECT_EQ(log.chain_state().next_seq, 5u);
  append_ok(log, entry(3));
  EXPECT_EQ(verify_ok(log), 5u);
}

TEST(AuditLogRotation, ArchivesSortByNameBytes) {
  TempDir tmp;
  // A name counts as an archive when something follows "audit.log.", even if it is not a number.
  // "audit.log." has nothing after the dot and "audit.logx" has no dot, so both are passed over.
  // Digits sort before letters, which puts "abc" last.
  for (const char* n : {"audit.log.00000000000000000010", "audit.log.abc", "audit.log.00000000000000000009",
                        "audit.log.", "audit.logx", "audit.key", "audit.log"})
    spit(tmp.path() / n, "");
  auto a = archives_in_order(tmp.path());
  ASSERT_TRUE(a);
  std::vector<std::string> names;
  for (const auto& p : *a) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"audit.log.00000000000000000009", "audit.log.00000000000000000010",
                                             "audit.log.abc"}));
  EXPECT_EQ(archive_path(tmp.path(), 9), tmp.path() / "audit.log.00000000000000000009");

  // A directory that cannot be read is an error, unlike a directory without archives, which gives
  // an empty list.
  auto missing = archives_in_order(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading " + (tmp.path() / "nope").string());
}

// ---------------------------------------------------------------------------
// Failures while appending and rotating.

TEST(AuditLogFaults, AFailedWriteIsCutBackAndTheSeqIsReused) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), false);
  append_ok(log, entry(1));
  const std::string before = slurp(tmp.path() / "audit.log");
  {
    testing::ScopedFault f(testing::Fault::write);
    auto r = log.append(entry(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "appending to " + (tmp.path() / "audit.log").string());
    // Tells the caller that the entry is not in the log, so appending it again will not store it
    // twice.
    EXPECT_FALSE(r.error().entry_written);
  }
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), before);
  // The failed record used up no number: entry 1 is seq 1 and the retry below becomes seq 2.
  EXPECT_EQ(log.chain_state().next_seq, 2u);
  append_ok(log, entry(2));
  EXPECT_EQ(verify_ok(log), 2u);
}

// A real write that stops halfway (the file size limit) is cut back as the
// injected one is: the count of bytes that went out comes from the write.
TEST(AuditLogFaults, AWriteStoppedByTheFileSizeLimitIsCutBack) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), false);
  append_ok(log, entry(1));
  const std::string before = slurp(tmp.path() / "audit.log");
  {
    struct sigaction ignore {}, old_action {};
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, write fails with EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit limit = old_limit;
    // Leaves room for ten more bytes, fewer than a record, so the write starts and then stops
    // partway. Only the soft limit is lowered, so it can be raised again without privileges.
    limit.rlim_cur = before.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit and the signal handling belong to the whole process, so both are put back before
    // any check that could leave the test early.
    auto r = log.append(entry(2));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_error, std::make_error_code(std::errc::file_too_large));
    EXPECT_FALSE(r.error().entry_written);
  }
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), before);
  // The size kept in memory has to follow the cut as well, since it would otherwise disagree with
  // the file.
  EXPECT_EQ(log.live_size(), before.size());
  EXPECT_EQ(log.chain_state().next_seq, 2u);
  append_ok(log, entry(2));
  EXPECT_EQ(verify_ok(log), 2u);
}

// Appends `e` with its write failing halfway and the cut back failing too,
// so the torn half stays in the file.
void append_torn(AuditLog& log, const proto::AuditEntry& e) {
  // Both faults are needed: with the write fault alone, the log would cut the half record away
  // again.
  testing::ScopedFault w(testing::Fault::write);
  testing::ScopedFault t(testing::Fault::truncate);
  ASSERT_FALSE(log.append(e));
}

TEST(AuditLogFaults, AnUncutTornWriteStillLeavesTheNextRecordOnItsOwnLine) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), false);
  append_ok(log, entry(1));
  append_torn(log, entry(2));
  append_ok(log, entry(2));
  const auto lines = lines_of(slurp(tmp.path() / "audit.log"));
  // Record 1, the torn half and the new record. The torn half has no line end, so the next append
  // has to write one first; otherwise the new record would be glued to it and lost as well.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(read_record(lines[1])) << "the torn half stays unreadable";
  auto last = read_record(lines[2]);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->record.seq, 2u);
  // Reading and verifying treat the same file differently: read_entries skips the torn line and
  // returns both entries, while verify stops at it with an error.
  EXPECT_EQ(*read_entries(tmp.path() / "audit.log"), (std::vector{entry(1), entry(2)}));
  auto v = log.verify();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, AuditError::Kind::Malformed) << "the break is reported, not hidden";
}

TEST(AuditLogFaults, AFailedRenameIsRetriedByTheNextAppend) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1);
  {
    testing::ScopedFault f(testing::Fault::rename);
    auto r = log.append(entry(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "rotating " + (tmp.path() / "audit.log").string() + " -> " +
                                       (tmp.path() / "audit.log.00000000000000000001").string());
    // The entry went in before the rename failed. An error with entry_written set means that the
    // rotation failed, not the append, and a retry would store the entry twice.
    EXPECT_TRUE(r.error().entry_written);
  }
  EXPECT_TRUE(archives_in_order(tmp.path())->empty());
  append_ok(log, entry(2));
  auto archives = archives_in_order(tmp.path());
  ASSERT_EQ(archives->size(), 1u);
  // Entry 2 joined entry 1 in the live log before the second try, so the archive is named after
  // seq 2 and the marker becomes seq 3.
  EXPECT_EQ(archives->front().filename(), "audit.log.00000000000000000002");
  EXPECT_EQ(verify_ok(log), 3u);
}

TEST(AuditLogFaults, AFreshLogThatCannotBeCreatedUndoesTheRename) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1);
  {
    // The rename has already happened when this fault strikes, so the log has to give the file its
    // old name back.
    testing::ScopedFault f(testing::Fault::create_fresh);
    auto r = log.append(entry(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "creating fresh " + (tmp.path() / "audit.log").string());
    EXPECT_TRUE(r.error().entry_written);
    // Nothing carries an archive's name; the live log is still audit.log.
    EXPECT_TRUE(archives_in_order(tmp.path())->empty());
    EXPECT_EQ(read_entries(tmp.path() / "audit.log")->size(), 1u);
  }
  append_ok(log, entry(2));
  // Both entries share one archive, which shows that entry 2 went on in the restored live log.
  EXPECT_EQ(read_entries(archives_in_order(tmp.path())->front())->size(), 2u);
  EXPECT_EQ(verify_ok(log), 3u);
}

TEST(AuditLogFaults, AStrandedRotationWritesNothingUntilTheFreshLogExists) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1);
  const stdfs::path archive = tmp.path() / "audit.log.00000000000000000001";
  {
    testing::ScopedFault f(testing::Fault::create_fresh);
    // With the way back blocked too, the file stays under its archive name and no audit.log
    // exists.
    testing::ScopedFault b(testing::Fault::rename_back);
    auto r = log.append(entry(1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().entry_written);
    ASSERT_TRUE(stdfs::exists(archive));
    const std::string archived = slurp(archive);

    // Still no fresh log: the entry is refused, the archive untouched.
    auto again = log.append(entry(2));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, AuditError::Kind::CreateFresh);
    // The opposite of the first failure: entry 1 was stored before the rotation went wrong, while
    // entry 2 is refused before anything is written, because the only place for it would be a
    // finished archive.
    EXPECT_FALSE(again.error().entry_written);
    EXPECT_EQ(slurp(archive), archived);
  }
  // Another opener created an empty live log meanwhile: it is taken over.
  spit(tmp.path() / "audit.log", "");
  append_ok(log, entry(2));
  const auto live = *read_entries(tmp.path() / "audit.log");
  // The late marker (2) and entry 2 (3) were rotated away; marker 4 is live.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].tool, "audit_rotate");
  // The chain is entry 1 in the first archive, marker 2 and entry 2 as seq 3 in the second, and
  // marker 4 in the live log.
  EXPECT_EQ(all_entries(tmp.path()).size(), 4u);
  EXPECT_EQ(verify_ok(log), 4u);
}

// ---------------------------------------------------------------------------
// Several entries in one write.

struct Batch {
  // The pointers lead into this vector, so it must not grow or be replaced once the constructor
  // has run, and a copied Batch would still point at the entries of its source.
  std::vector<proto::AuditEntry> entries;
  std::vector<const proto::AuditEntry*> pointers;
  // A default expected<void> counts as success, so a slot that append_all leaves alone reads as a
  // written entry.
  std::vector<std::expected<void, AuditError>> results;

  // Members are initialised in the order they are declared, so entries is filled before results
  // takes its size. Asking es for the size would not do, as it has been moved from by then.
  explicit Batch(std::vector<proto::AuditEntry> es) : entries(std::move(es)), results(entries.size()) {
    for (const auto& e : entries) pointers.push_back(&e);
  }
  void append_to(AuditLog& log) { log.append_all(pointers, results); }
  std::size_t failed() const {
    return static_cast<std::size_t>(std::ranges::count_if(results, [](const auto& r) { return !r.has_value(); }));
  }
};

std::vector<proto::AuditEntry> entries_from(int first, int count) {
  std::vector<proto::AuditEntry> out;
  for (int i = first; i < first + count; ++i) out.push_back(entry(i));
  return out;
}

TEST(AuditLogBatch, EntriesBecomeConsecutiveRecordsThatVerifyLikeSingleAppends) {
  TempDir batched_dir, single_dir;
  auto batched = open_ok(batched_dir.path(), false);
  auto single = open_ok(single_dir.path(), false);
  // Puts one record ahead of the batch, so the batch has to chain on from a real MAC and start at
  // seq 2, not at the initial state.
  append_ok(batched, entry(0));
  Batch batch(entries_from(1, 5));
  batch.append_to(batched);
  EXPECT_EQ(batch.failed(), 0u);
  for (int i = 0; i <= 5; ++i) append_ok(single, entry(i));

  EXPECT_EQ(verify_ok(batched), 6u);
  EXPECT_EQ(batched.chain_state().next_seq, 7u);
  EXPECT_EQ(all_entries(batched_dir.path()), all_entries(single_dir.path()));
  const auto lines = lines_of(slurp(batched_dir.path() / "audit.log"));
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(read_record(lines[i])->record.seq, i + 1);
  // What follows a batch chains on from its last record.
  append_ok(batched, entry(6));
  EXPECT_EQ(verify_ok(batched), 7u);
}

TEST(AuditLogBatch, AnEntryRefusedForItsTextLeavesTheOthersWritten) {
  TempDir tmp;
  auto log = open_ok(tmp.path());
  auto entries = entries_from(1, 3);
  // The byte 0xff cannot occur in UTF-8.
  entries[1].secret_name = std::string("bad\xff");
  Batch batch(std::move(entries));
  batch.append_to(log);
  EXPECT_TRUE(batch.results[0]);
  ASSERT_FALSE(batch.results[1]);
  EXPECT_NE(batch.results[1].error().to_string().find("`secret_name` is not valid UTF-8"), std::string::npos);
  EXPECT_TRUE(batch.results[2]);
  // Entries 1 and 3 become seq 1 and 2. The refused entry leaves no gap in the numbers, so the
  // chain verifies.
  EXPECT_EQ(*read_entries(tmp.path() / "audit.log"), (std::vector{entry(1), entry(3)}));
  EXPECT_EQ(verify_ok(log), 2u);
}

// The text check rides on the writing: plain ASCII passes untouched, text
// that needs escapes or is well-formed UTF-8 is written as it is, and an
// entry with text that is not UTF-8 leaves no trace in the records around
// it. Its first bad field in order is the one named.
TEST(AuditLogBatch, TextIsCheckedAsTheRecordsAreWritten) {
  TempDir tmp;
  auto log = open_ok(tmp.path());
  auto entries = entries_from(1, 4);
  entries[1].secret_name = "caf\xc3\xa9 \"quoted\" back\\slash\ttab";
  entries[1].peer_exe_path = "/home/d\xc3\xa9v/\xe2\x82\xac/bin";
  // Both tool and ts are bad. ts comes first in the written record, so it is the one named below,
  // although tool is set first here. The quotes in ts put text that needs escapes ahead of the bad
  // byte.
  entries[2].tool = "bad\xc3";
  entries[2].ts = "\"quoted\" and \xff";
  // Passes a copy, because the entries are compared with the stored ones further down.
  Batch batch(entries);
  batch.append_to(log);
  EXPECT_TRUE(batch.results[0]);
  EXPECT_TRUE(batch.results[1]);
  ASSERT_FALSE(batch.results[2]);
  EXPECT_EQ(batch.results[2].error().to_string(),
            "appending to " + (tmp.path() / "audit.log").string() + ": `ts` is not valid UTF-8");
  EXPECT_TRUE(batch.results[3]);
  EXPECT_EQ(*read_entries(tmp.path() / "audit.log"), (std::vector{entries[0], entries[1], entries[3]}));
  const auto lines = lines_of(slurp(tmp.path() / "audit.log"));
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(read_record(lines[i])->record.seq, i + 1);
  EXPECT_EQ(verify_ok(log), 3u);
}

// After a torn write that could not be cut, the next record begins with a
// line end; an append whose every entry is refused for its text writes not
// even that.
TEST(AuditLogBatch, AnAppendRefusedWholeForItsTextWritesNothing) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), false);
  append_ok(log, entry(1));
  append_torn(log, entry(2));
  const std::string torn = slurp(tmp.path() / "audit.log");
  auto entries = entries_from(2, 2);
  entries[0].actor = "\xff";
  entries[1].outcome = "\xed\xa0\x80";  // a lone surrogate
  Batch batch(std::move(entries));
  batch.append_to(log);
  EXPECT_EQ(batch.failed(), 2u);
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), torn);
  // The size counts the torn half, which is still in the file.
  EXPECT_EQ(log.live_size(), torn.size());
  // The line end is still owed after the refused batch, and this append writes it: its record
  // reads back as a line of its own.
  append_ok(log, entry(2));
  EXPECT_EQ(*read_entries(tmp.path() / "audit.log"), (std::vector{entry(1), entry(2)}));
}

TEST(AuditLogBatch, AFailedWriteCutsTheWholeBatchBack) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), false);
  append_ok(log, entry(0));
  const std::string before = slurp(tmp.path() / "audit.log");
  {
    testing::ScopedFault f(testing::Fault::write);
    Batch batch(entries_from(1, 4));
    batch.append_to(log);
    // The batch goes out as one write, so no entry of it is kept when that write fails, not even
    // one whose bytes had gone out whole.
    EXPECT_EQ(batch.failed(), 4u);
    EXPECT_EQ(batch.results[3].error().kind, AuditError::Kind::Append);
    EXPECT_FALSE(batch.results[3].error().entry_written);
  }
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), before);
  // The chain falls back to the state after entry 0, which is seq 1. The two entries tried next
  // become 2 and 3.
  EXPECT_EQ(log.chain_state().next_seq, 2u);
  Batch again(entries_from(1, 2));
  again.append_to(log);
  EXPECT_EQ(again.failed(), 0u);
  EXPECT_EQ(verify_ok(log), 3u);
}

TEST(AuditLogBatch, ABatchReachingTheLimitRotatesOnceAfterIt) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1);
  Batch batch(entries_from(1, 3));
  batch.append_to(log);
  EXPECT_EQ(batch.failed(), 0u);
  auto archives = archives_in_order(tmp.path());
  ASSERT_EQ(archives->size(), 1u);
  // The first record alone passes the limit of 1, yet the size counts only once the batch is in.
  // The archive therefore holds seq 1 to 3 and the marker is 4.
  EXPECT_EQ(archives->front().filename(), "audit.log.00000000000000000003");
  EXPECT_EQ(read_entries(archives->front())->size(), 3u);
  EXPECT_EQ(read_entries(tmp.path() / "audit.log")->front().tool, "audit_rotate");
  EXPECT_EQ(verify_ok(log), 4u);

  // A rotation that fails after the batch is reported on every entry of it
  // as written.
  testing::ScopedFault f(testing::Fault::rename);
  Batch more(entries_from(4, 2));
  more.append_to(log);
  // Counts both entries as failed although both are in the live log; entry_written is what tells
  // the two cases apart.
  ASSERT_EQ(more.failed(), 2u);
  EXPECT_TRUE(more.results[0].error().entry_written);
  EXPECT_TRUE(more.results[1].error().entry_written);
}

TEST(AuditLogBatch, AReadOnlyLogRefusesEveryEntry) {
  TempDir tmp;
  auto writer = open_ok(tmp.path());
  // The writer is still alive and holds the directory, so this open succeeds but gives a log that
  // can only read. The refusal comes with the append.
  auto reader = AuditLog::open_with(tmp.path(), true, 0);
  ASSERT_TRUE(reader);
  Batch batch(entries_from(1, 2));
  batch.append_to(*reader);
  ASSERT_EQ(batch.failed(), 2u);
  EXPECT_EQ(batch.results[0].error().kind, AuditError::Kind::ReadOnly);
  EXPECT_EQ(slurp(tmp.path() / "audit.log"), "");
}

// ---------------------------------------------------------------------------
// A crash in the middle of an append.

TEST(AuditLogCrash, ATornLastLineIsCutAtEveryOffsetAndTheChainGoesOn) {
  TempDir tmp;
  { auto log = open_ok(tmp.path(), false); for (int i = 1; i <= 3; ++i) append_ok(log, entry(i)); }
  const std::string full = slurp(tmp.path() / "audit.log");
  const auto lines = lines_of(full);
  const std::string head = lines[0] + "\n" + lines[1] + "\n";
  const std::string& last = lines[2];

  // Covers k = 0, where the third line is missing altogether, up to the full length, where only
  // its line end is missing.
  for (std::size_t k = 0; k <= last.size(); ++k) {
    SCOPED_TRACE(k);
    spit(tmp.path() / "audit.log", head + last.substr(0, k));
    auto log = open_ok(tmp.path(), false);
    const bool whole = k == last.size();
    // A whole record is kept and gets its line end, so the next number is 4. A shorter piece is
    // cut, and seq 3 is given out again to entry 9 below.
    EXPECT_EQ(log.chain_state().next_seq, whole ? 4u : 3u);
    EXPECT_EQ(slurp(tmp.path() / "audit.log"), whole ? full : head) << "ended or cut, never kept torn";
    append_ok(log, entry(9));
    EXPECT_EQ(verify_ok(log), whole ? 4u : 3u);
  }
}

TEST(AuditLogCrash, ATornFirstLineAfterARotationContinuesFromTheArchive) {
  TempDir tmp;
  { auto log = open_ok(tmp.path(), true, 1); append_ok(log, entry(1)); }
  const std::string marker = slurp(tmp.path() / "audit.log");
  // Entry 1 is in the archive as seq 1, and the live log held nothing but marker 2. With half of
  // it gone, the live log has no record left to resume from.
  spit(tmp.path() / "audit.log", marker.substr(0, marker.size() / 2));
  auto log = open_ok(tmp.path(), true, 0);
  // The torn marker is cut and written again whole.
  EXPECT_EQ(log.chain_state().next_seq, 3u);
  EXPECT_EQ(read_entries(tmp.path() / "audit.log")->front().tool, "audit_rotate");
  append_ok(log, entry(2));
  EXPECT_EQ(verify_ok(log), 3u);
}

TEST(AuditLogCrash, AWholeLastRecordMissingItsLineEndIsEndedEvenWithAnEntryFromANewerBuild) {
  TempDir tmp;
  { auto log = open_ok(tmp.path()); append_ok(log, entry(1)); }
  std::string key_bytes = slurp(tmp.path() / "audit.key");
  auto key = MacKey::from_bytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(key_bytes.data()), 32));
  auto first = read_record(lines_of(slurp(tmp.path() / "audit.log"))[0]);
  const Mac prev = *mac_from_hex(first->record.mac);
  Record newer{.seq = 2, .prev_mac = first->record.mac};
  // The kind "hologram" is one this code does not know, so the entry cannot be parsed, while the
  // record around it is well formed and has a MAC made with the log's own key.
  newer.entry.text = R"({"ts":"t","tool":"x","destination":{"kind":"hologram"},"actor":"daemon","outcome":"ok"})";
  newer.mac = mac_hex(key->record_mac(2, prev, newer.entry.text));
  // Added without a line end, as if the writer had stopped just before it.
  spit(tmp.path() / "audit.log", slurp(tmp.path() / "audit.log") + base::json::to_json(newer));

  auto log = open_ok(tmp.path());
  // The record counts although its entry does not parse. Cutting it as torn would drop a valid
  // link of the chain and give seq 2 out twice.
  EXPECT_EQ(log.chain_state().next_seq, 3u);
  EXPECT_TRUE(slurp(tmp.path() / "audit.log").ends_with("}\n"));
  append_ok(log, entry(3));
  // verify works on the stored text of an entry, so it counts all three records; read_entries
  // needs the parsed form and returns two.
  EXPECT_EQ(verify_ok(log), 3u);
  EXPECT_EQ(read_entries(tmp.path() / "audit.log")->size(), 2u) << "the unreadable entry is skipped, not lost";
}

TEST(AuditLogCrash, ADamagedLineInsideTheLiveLogDoesNotRestartTheChain) {
  TempDir tmp;
  { auto log = open_ok(tmp.path()); for (int i = 1; i <= 3; ++i) append_ok(log, entry(i)); }
  auto lines = lines_of(slurp(tmp.path() / "audit.log"));
  lines[2] = lines[2].substr(0, 20);  // a damaged, yet ended, last line
  spit(tmp.path() / "audit.log", test::join_lines(lines));
  auto log = open_ok(tmp.path());
  EXPECT_EQ(log.chain_state().next_seq, 3u) << "resumes after record 2, not at seq 1";
}

TEST(AuditLogCrash, OnlyTheWriterHoldingTheDirectoryMendsATornTail) {
  TempDir tmp;
  auto writer = open_ok(tmp.path(), false);
  append_ok(writer, entry(1));
  // A line the writer is still writing, as another opener would see it.
  const std::string partial = slurp(tmp.path() / "audit.log") + R"({"seq":2,"prev_mac")";
  spit(tmp.path() / "audit.log", partial);
  {
    auto reader = open_ok(tmp.path(), false);
    EXPECT_EQ(slurp(tmp.path() / "audit.log"), partial) << "a second opener cuts nothing";
    // The reader passes over the unfinished line and ends at the same state as the writer: record
    // 1 is the last, seq 2 comes next.
    EXPECT_EQ(reader.chain_state(), writer.chain_state());
  }
}

// ---------------------------------------------------------------------------
// Reading.

TEST(AuditLogRead, ReadEntriesSkipsWhatDoesNotReadAndStopsAtBadUtf8) {
  TempDir tmp;
  // A missing file reads as no entries, whereas tail_chain_state below reports it as an error.
  EXPECT_TRUE(read_entries(tmp.path() / "missing")->empty());
  { auto log = open_ok(tmp.path()); for (int i = 1; i <= 4; ++i) append_ok(log, entry(i)); }
  auto lines = lines_of(slurp(tmp.path() / "audit.log"));
  // A carriage return before the line end, a line of blanks and a line that is not JSON are all
  // passed over. The bytes that are not UTF-8 end the reading, so the good record after them is
  // not returned.
  const std::string text = lines[0] + "\r\n   \n" + "not json\n" + lines[1] + "\n" + "\xff\xfe\n" + lines[2] + "\n";
  spit(tmp.path() / "x", text);
  EXPECT_EQ(*read_entries(tmp.path() / "x"), (std::vector{entry(1), entry(2)}));

  // tail_chain_state passes over unreadable lines and keeps the last record.
  auto st = tail_chain_state(tmp.path() / "audit.log");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->next_seq, 5u);
  EXPECT_FALSE(tail_chain_state(tmp.path() / "missing"));
  spit(tmp.path() / "empty", "\n\n");
  // A file of blank lines holds no record, and the result is the initial state, not an error.
  EXPECT_EQ(tail_chain_state(tmp.path() / "empty"), ChainState{});
}

TEST(AuditLogRead, TailPagesNewestFirstAcrossArchives) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1500);  // a few records per file
  for (int i = 1; i <= 40; ++i) append_ok(log, entry(i));
  ASSERT_GE(archives_in_order(tmp.path())->size(), 5u);
  auto all = all_entries(tmp.path());
  std::reverse(all.begin(), all.end());

  struct Case {
    std::size_t limit, offset;
  };
  // The pages lie within one file, span several, and run past either end of what exists. 40
  // appends make at most 40 markers, so a limit of 100 asks for more than there is and an offset
  // of 200 gives an empty page.
  for (Case c : {Case{10, 5}, Case{1, 0}, Case{3, 0}, Case{25, 20}, Case{100, 0}, Case{5, 200}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.limit) + "," + std::to_string(c.offset));
    auto page = log.tail_page(c.limit, c.offset);
    ASSERT_TRUE(page) << page.error().to_string();
    std::vector<proto::AuditEntry> want;
    // A plain model of paging over the full list, newest first and markers included, which the log
    // has to match however the records are spread over files.
    for (std::size_t i = c.offset; i < all.size() && want.size() < c.limit; ++i) want.push_back(all[i]);
    EXPECT_EQ(*page, want);
  }
}

TEST(AuditLogRead, TailPageOpensOlderArchivesOnlyWhenThePageReachesThem) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1500);
  for (int i = 1; i <= 20; ++i) append_ok(log, entry(i));
  auto archives = *archives_in_order(tmp.path());
  ASSERT_GE(archives.size(), 3u);
  // The oldest archive becomes a file that cannot be opened.
  stdfs::remove(archives.front());
  // The link points to its own name, so opening it fails even for root, while the directory
  // listing still shows an archive.
  stdfs::create_symlink(archives.front().filename(), archives.front());
  ASSERT_TRUE(log.tail_page(3, 0));
  auto deep = log.tail_page(1000, 0);
  // The page fails as a whole when an archive it needs cannot be opened; the newer entries already
  // found are not returned as if they were everything.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "opening " + archives.front().string());
}

TEST(AuditLogRead, TailPageCapsLimitAndReach) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 0);
  // More than 20000 records, so the pages below are bounded by the caps and not by the end of the
  // log.
  for (int i = 1; i <= 20100; ++i) append_ok(log, entry(i));
  auto big = log.tail_page(5000, 0);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 1000u);
  EXPECT_EQ(big->front(), entry(20100));
  // Offset 30000 behaves as 19000.
  auto far = log.tail_page(1000, 30000);
  ASSERT_TRUE(far);
  ASSERT_EQ(far->size(), 1000u);
  // Offset 30000 is past the end and would give an empty page if it were taken as it is. Held to
  // 19000, the page runs from entry 1100 down to entry 101, so a page reaches back 20000 records
  // at most.
  EXPECT_EQ(far->front(), entry(20100 - 19000));
  EXPECT_EQ(far->back(), entry(20100 - 19999));
  EXPECT_TRUE(log.tail_page(0, 0)->empty());
}

TEST(AuditLogRead, NewestEntriesReachBackThroughArchivesWithoutACap) {
  TempDir tmp;
  auto log = open_ok(tmp.path(), true, 1);  // every record rotates
  for (int i = 1; i <= 3; ++i) append_ok(log, entry(i));
  // Chain order: 1, marker, 2, marker, 3, marker.
  auto newest = log.newest_entries(4);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 4u);
  EXPECT_EQ((*newest)[0].tool, "audit_rotate");
  EXPECT_EQ((*newest)[1], entry(3));
  EXPECT_EQ((*newest)[3], entry(2));
  EXPECT_EQ(log.newest_entries(100)->size(), 6u);
  EXPECT_TRUE(log.newest_entries(0)->empty());
}

// ---------------------------------------------------------------------------

TEST(AuditLogConcurrency, AppendsFromSeveralThreadsMakeOneChain) {
  TempDir tmp;
  // Small enough that the log rotates several times under 1200 appends, so rotations fall among
  // the other threads' appends and the reader's pages.
  auto log = open_ok(tmp.path(), true, 16 * 1024);
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each append a number of its own from 0 to 1199, so a lost entry can be noticed at
        // the end.
        auto r = log.append(entry(t * kEach + i));
        if (!r) ADD_FAILURE() << r.error().to_string();
      }
    });
  }
  // Readers at the same time.
  std::thread reader([&] {
    // A page asked for in the middle of a rotation still has to succeed, though files are being
    // renamed meanwhile.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(log.tail_page(50, 0));
  });
  for (auto& th : threads) th.join();
  reader.join();

  std::set<std::string> names;
  std::size_t markers = 0;
  for (const auto& e : all_entries(tmp.path())) {
    if (e.tool == "audit_rotate") {
      ++markers;
    } else {
      names.insert(*e.secret_name);
    }
  }
  // The set drops repeats, so it reaches 1200 only if each entry was stored at least once. The
  // verify count below then rules out extra copies, as it allows for nothing beyond these and the
  // markers.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_GT(markers, 0u);
  EXPECT_EQ(verify_ok(log), kThreads * kEach + markers);
}

}  // namespace
}  // namespace tresk::audit
