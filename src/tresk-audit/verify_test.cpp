// Verification of the chain, and the tampering it must catch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tresk/audit/audit_log.hpp"

namespace tresk::audit {
namespace {

namespace stdfs = std::filesystem;
using test::entry;
using test::join_lines;
using test::lines_of;
using test::slurp;
using test::spit;
using test::TempDir;

// A directory with two archives and a live log: 9 records in all.
//   audit.log.…03: seq 1, 2, 3      audit.log.…07: 4 (marker), 5, 6, 7
//   audit.log:     8 (marker), 9
void build_log(const stdfs::path& dir) {
  // Size of one record line in bytes, measured on a throwaway log so that the rotation limit below
  // follows the record format instead of a fixed number.
  std::uint64_t line = 0;
  {
    TempDir probe;
    auto p = AuditLog::open_with(probe.path(), true, 0);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->append(entry(1)));
    line = p->live_size();
  }
  // Room for three lines. Entries 1 to 3 fill the first file; the marker then takes seq 4, and
  // entries 4 to 6 become seq 5 to 7. The next marker is seq 8, which leaves entry 7 as seq 9. The
  // tests below rely on this shift: SECRET_5, for example, sits in the record with seq 6.
  auto log = AuditLog::open_with(dir, true, 3 * line);
  // A failed ASSERT returns from this function only, which must therefore be void; the calling
  // test carries on.
  ASSERT_TRUE(log);
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(log->append(entry(i)));
  auto archives = archives_in_order(dir);
  ASSERT_EQ(archives->size(), 2u);
  // The name ends in the last seq the archive holds, padded to 20 digits, enough for any 64-bit
  // value, so that order by name is also order by number.
  ASSERT_EQ(archives->at(0).filename(), "audit.log.00000000000000000003");
  ASSERT_EQ(archives->at(1).filename(), "audit.log.00000000000000000007");
}

stdfs::path live(const stdfs::path& dir) { return dir / "audit.log"; }
stdfs::path archive(const stdfs::path& dir, int n) { return archive_path(dir, static_cast<std::uint64_t>(n)); }

// Rewrites one file's lines.
void edit(const stdfs::path& p, const std::function<void(std::vector<std::string>&)>& f) {
  // The file is written back with a line feed after each element, so a callback can insert, erase
  // or append whole lines without handling line ends.
  auto lines = lines_of(slurp(p));
  f(lines);
  spit(p, join_lines(lines));
}

std::expected<std::uint64_t, AuditError> verify(const stdfs::path& dir) {
  // Each call opens the log anew, so what is verified is the directory as the test left it. A
  // failure to open comes back through the same error type as a broken chain.
  auto log = AuditLog::open_with(dir, false, kDefaultRotateBytes);
  if (!log) return std::unexpected(log.error());
  return log->verify();
}

// Folds success and failure into one string, so that a single comparison covers the record count
// or the exact message. The cause is not part of it.
std::string verify_text(const stdfs::path& dir) {
  auto r = verify(dir);
  return r ? "verified " + std::to_string(*r) : r.error().message();
}

TEST(Verify, AnUntouchedChainVerifiesAcrossFiles) {
  TempDir tmp;
  build_log(tmp.path());
  EXPECT_EQ(verify_text(tmp.path()), "verified 9");
}

TEST(Verify, BlankLinesCarriageReturnsAndUpperCaseHexAreFine) {
  TempDir tmp;
  build_log(tmp.path());
  // None of these edits touches what the MAC covers: it takes the raw bytes of the previous MAC,
  // not their spelling, and the entry's text stays as it was.
  edit(live(tmp.path()), [](auto& lines) {
    for (auto& l : lines) {
      auto rec = read_raw_record(l);
      std::string up_prev = rec->prev_mac, up_mac = rec->mac;
      std::transform(up_prev.begin(), up_prev.end(), up_prev.begin(), ::toupper);
      std::transform(up_mac.begin(), up_mac.end(), up_mac.begin(), ::toupper);
      // In the line prev_mac stands before the entry and mac, so the first match is the field
      // itself.
      l.replace(l.find(rec->prev_mac), 64, up_prev);
      l.replace(l.find(rec->mac), 64, up_mac);
      // The line feed added by join_lines follows, which makes this a CR LF ending.
      l += "\r";
    }
    // The blank line goes between seq 8 and 9 first; the next insertion then puts an empty line
    // ahead of the marker. Neither adds to the count of 9.
    lines.insert(lines.begin() + 1, "   \t");
    lines.insert(lines.begin(), "");
  });
  EXPECT_EQ(verify_text(tmp.path()), "verified 9");
}

using Lines = std::vector<std::string>;

TEST(Verify, TamperingIsCaughtWithTheRightError) {
  // The expected error is a function of the directory because most messages contain a path, and
  // each case runs in a temporary directory of its own.
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> tamper;
    std::function<std::string(const stdfs::path&)> error;
  };
  auto in = [](std::string head, std::function<stdfs::path(const stdfs::path&)> file, std::string tail = "") {
    // Captures by copy: head, file and tail are parameters and are gone by the time the returned
    // function runs.
    return [=](const stdfs::path& d) { return head + file(d).string() + tail; };
  };
  auto a3 = [](const stdfs::path& d) { return archive(d, 3); };
  auto a7 = [](const stdfs::path& d) { return archive(d, 7); };
  auto lv = [](const stdfs::path& d) { return live(d); };
  auto text = [](std::string t) { return [=](const stdfs::path&) { return t; }; };

  // Index 0 is seq 1 in a3, seq 4 in a7 and seq 8 in lv. Swapped or deleted lines also break
  // prev_mac, yet a gap is reported, so the sequence is compared first. The expected seq runs on
  // across files: without the newest archive, 3 is followed by 8 where 4 is due. An archive
  // renamed to audit.log.zz no longer counts as one. A malformed line has no usable seq of its
  // own, so its message gives the one expected there.
  const std::vector<Case> cases = {
      {"changed byte inside an entry",
       [&](const stdfs::path& d) { edit(a7(d), [](Lines& l) { l[2].replace(l[2].find("SECRET_5"), 8, "SECRET_X"); }); },
       in("HMAC mismatch at seq 6 in ", a7, ": entry tampered")},
      {"space inside an entry",
       [&](const stdfs::path& d) { edit(lv(d), [](Lines& l) { l[1].insert(l[1].find(R"("tool")"), " "); }); },
       in("HMAC mismatch at seq 9 in ", lv, ": entry tampered")},
      {"entry re-serialised with other key order",
       [&](const stdfs::path& d) {
         edit(a3(d), [](Lines& l) {
           auto rec = read_raw_record(l[0]);
           // The same keys and values with tool ahead of ts. As JSON nothing has changed, but the
           // MAC is over the bytes, so this must fail.
           const std::string moved = R"({"tool":"resolve","ts":"2026-12-27T12:00:00.123456789Z")" +
                                     rec->entry.text.substr(rec->entry.text.find(R"(,"secret_name")"));
           l[0].replace(l[0].find(rec->entry.text), rec->entry.text.size(), moved);
         });
       },
       in("HMAC mismatch at seq 1 in ", a3, ": entry tampered")},
      {"swapped lines", [&](const stdfs::path& d) { edit(a7(d), [](Lines& l) { std::swap(l[1], l[2]); }); },
       in("sequence gap in ", a7, ": expected 5, got 6")},
      {"deleted line", [&](const stdfs::path& d) { edit(a3(d), [](Lines& l) { l.erase(l.begin() + 1); }); },
       in("sequence gap in ", a3, ": expected 2, got 3")},
      {"duplicated line", [&](const stdfs::path& d) { edit(a3(d), [](Lines& l) { l.insert(l.begin() + 1, l[1]); }); },
       in("sequence gap in ", a3, ": expected 3, got 2")},
      {"deleted oldest archive", [&](const stdfs::path& d) { stdfs::remove(a3(d)); },
       in("sequence gap in ", a7, ": expected 1, got 4")},
      {"deleted newest archive", [&](const stdfs::path& d) { stdfs::remove(a7(d)); },
       in("sequence gap in ", lv, ": expected 4, got 8")},
      {"edited archive moved behind the live log",
       [&](const stdfs::path& d) { stdfs::rename(a3(d), d / "audit.log.zz"); },
       in("sequence gap in ", a7, ": expected 1, got 4")},
      {"prev_mac pointing elsewhere",
       [&](const stdfs::path& d) {
         edit(lv(d), [](Lines& l) {
           auto rec = read_raw_record(l[0]);
           // Valid hexadecimal of the right length, so it decodes and fails only in the comparison
           // with the MAC of seq 7.
           l[0].replace(l[0].find(rec->prev_mac), 64, std::string(64, '1'));
         });
       },
       in("prev_mac mismatch at seq 8 in ", lv, ": chain broken")},
      {"prev_mac of the wrong length",
       [&](const stdfs::path& d) {
         edit(lv(d), [](Lines& l) {
           auto rec = read_raw_record(l[0]);
           // 62 digits still decode, to 31 bytes, so the error is a mismatch and not bad hex.
           l[0].replace(l[0].find(rec->prev_mac), 64, rec->prev_mac.substr(0, 62));
         });
       },
       in("prev_mac mismatch at seq 8 in ", lv, ": chain broken")},
      {"prev_mac not hex",
       [&](const stdfs::path& d) {
         edit(lv(d), [](Lines& l) {
           auto rec = read_raw_record(l[0]);
           // Overwrites two digits and keeps the length at 64, so only the characters are wrong.
           l[0].replace(l[0].find(rec->prev_mac), 2, "zz");
         });
       },
       text("bad prev_mac hex at seq 8")},
      {"mac not hex",
       [&](const stdfs::path& d) {
         edit(lv(d), [](Lines& l) {
           auto rec = read_raw_record(l[1]);
           // g is the first letter past the hexadecimal digits.
           l[1].replace(l[1].find(rec->mac), 1, "g");
         });
       },
       text("bad mac hex at seq 9")},
      {"mac changed",
       [&](const stdfs::path& d) {
         edit(lv(d), [](Lines& l) {
           auto rec = read_raw_record(l[1]);
           std::string m = rec->mac;
           // The digit is not known in advance; picking b when it is already a makes sure that it
           // changes. The result is still valid hexadecimal, so the failure comes from comparing
           // MACs.
           m[0] = m[0] == 'a' ? 'b' : 'a';
           l[1].replace(l[1].find(rec->mac), 64, m);
         });
       },
       in("HMAC mismatch at seq 9 in ", lv, ": entry tampered")},
      {"trailing text after a record", [&](const stdfs::path& d) { edit(a7(d), [](Lines& l) { l[0] += " x"; }); },
       in("malformed record near seq 4 in ", a7)},
      {"line that is not JSON", [&](const stdfs::path& d) { edit(lv(d), [](Lines& l) { l.push_back("garbage"); }); },
       in("malformed record near seq 10 in ", lv)},
      {"bytes that are not UTF-8",
       [&](const stdfs::path& d) { edit(a3(d), [](Lines& l) { l.insert(l.begin(), "\xff"); }); },
       text("stream did not contain valid UTF-8")},
  };
  // Each case tampers with a newly built log, so that no damage carries over, and the trace names
  // the case when the comparison fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    build_log(tmp.path());
    c.tamper(tmp.path());
    EXPECT_EQ(verify_text(tmp.path()), c.error(tmp.path()));
  }
}

TEST(Verify, TheParserErrorIsTheCauseOfAMalformedRecord) {
  TempDir tmp;
  build_log(tmp.path());
  // A second closing brace leaves a complete object followed by stray text, which the parser
  // refuses.
  edit(live(tmp.path()), [](Lines& l) { l[0] += "}"; });
  auto r = verify(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuditError::Kind::Malformed);
  ASSERT_TRUE(r.error().cause());
  EXPECT_NE(r.error().cause()->find("line 1 column"), std::string::npos) << *r.error().cause();
}

TEST(Verify, EmptyAndMissingDirectoriesVerifyZeroRecords) {
  TempDir tmp;
  // Neither level exists yet; opening the log has to create both, along with the key and an empty
  // log.
  const stdfs::path dir = tmp.path() / "not" / "yet";
  auto log = AuditLog::open_with(dir, false, kDefaultRotateBytes);
  ASSERT_TRUE(log);
  // The fallback 99 keeps a failed verification from passing as zero records.
  EXPECT_EQ(log->verify().value_or(99), 0u);
  EXPECT_TRUE(stdfs::exists(dir / "audit.key"));
  EXPECT_TRUE(stdfs::exists(dir / "audit.log"));
}

TEST(Verify, ALogWhoseFirstRecordIsNotSeqOneIsAGap) {
  TempDir src;
  {
    // The inner scope destroys this log before its file is rewritten and opened again.
    auto log = AuditLog::open_with(src.path(), true, 0);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(log->append(entry(i)));
  }
  auto lines = lines_of(slurp(src.path() / "audit.log"));
  // Drops seq 1 to 4 and leaves seq 5 with its entry and MAC intact, so nothing but its number and
  // its link to the past can give the cut away.
  lines.erase(lines.begin(), lines.begin() + 4);
  spit(src.path() / "audit.log", join_lines(lines));
  auto log = AuditLog::open_with(src.path(), true, 0);
  auto r = log->verify();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sequence gap in " + (src.path() / "audit.log").string() + ": expected 1, got 5");
}

TEST(Verify, AnotherKeyFailsTheFirstRecord) {
  TempDir tmp;
  {
    auto log = AuditLog::open_with(tmp.path(), true, 0);
    ASSERT_TRUE(log->append(entry(1)));
  }
  // Also 32 bytes, so the key is accepted on opening and the change shows only in verification.
  // Seq 1 and its prev_mac of zeros do not depend on the key, which leaves the MAC as the first
  // check to fail.
  spit(tmp.path() / "audit.key", std::string(32, 'k'));
  auto log = AuditLog::open_with(tmp.path(), true, 0);
  auto r = log->verify();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HMAC mismatch at seq 1 in " + (tmp.path() / "audit.log").string() + ": entry tampered");
}

}  // namespace
}  // namespace tresk::audit
