/*
 * Exercises the registry that remembers which browser tabs are tainted and which fill requests are
 * waiting. The first tests work in memory and pass the time into the calls, so a deadline can be
 * probed to the exact second. The later ones go through persist and load_browser_registry in a
 * temporary directory and check the bytes, the file mode, and what a missing, damaged or
 * unreadable file turns into. Taints survive that round trip; pending requests and the active tab
 * do not.
 */
#include "tresk/daemon/browser_registry.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::daemon {
namespace {

// Equals 2027-01-15T08:00:00Z, the creation text expected further down. A fixed instant keeps the
// age and expiry limits reproducible.
constexpr std::uint64_t kNow = 1'800'000'000;

// A file that cannot be read gives empty text, so a comparison with expected content fails instead
// of throwing.
std::string text_of(const std::filesystem::path& path) { return base::fs::read_file(path).value_or(""); }

Taint taint(std::string origin, std::optional<std::uint64_t> dom, std::optional<std::uint64_t> network) {
  return Taint{std::move(origin), dom, network};
}

TEST(BrowserRegistry, SweepDropsEndedTaintsAndOldRequests) {
  BrowserRegistry r;
  r.tabs[1] = taint("https://a.test", kNow, std::nullopt);      // ends this second: not live
  r.tabs[2] = taint("https://b.test", std::nullopt, std::nullopt);  // navigated, network gone
  // One live deadline is enough to keep a taint: the network window has a second left although
  // there is no DOM window.
  r.tabs[3] = taint("https://c.test", std::nullopt, kNow + 1);
  // One deadline passed 5 s ago and the other ends in this very second, so nothing of the global
  // taint is live.
  r.global = taint("https://g.test", kNow - 5, kNow);
  // The two requests sit on either side of the 600 s age limit, one second apart.
  const auto early = r.request_fill("EARLY", std::nullopt, std::nullopt, kNow - 600);
  const auto late = r.request_fill("LATE", std::nullopt, std::nullopt, kNow - 599);
  ASSERT_TRUE(early && late);

  r.sweep(kNow);
  EXPECT_EQ(r.tabs.size(), 1u);
  EXPECT_TRUE(r.tabs.contains(3));
  EXPECT_FALSE(r.global);
  ASSERT_EQ(r.pending.size(), 1u);
  EXPECT_EQ(r.pending[0].id, *late);  // 599 s old lives, 600 s old is gone
  // One second later LATE is 600 s old as well and goes too.
  r.sweep(kNow + 1);
  EXPECT_TRUE(r.pending.empty());
}

TEST(BrowserRegistry, FillRequestsAreKeyedByNameAndTab) {
  BrowserRegistry r;
  const auto first = r.request_fill("GITHUB", std::nullopt, "first reason", kNow);
  ASSERT_TRUE(first);
  EXPECT_TRUE(base::is_uuid_v4(*first));
  // A repeat with the same name and tab gets the first id back. The stored reason and creation
  // time stay as they were, so asking again does not restart the request's age.
  EXPECT_EQ(r.request_fill("GITHUB", std::nullopt, "second reason", kNow + 5), first);
  ASSERT_EQ(r.pending.size(), 1u);
  EXPECT_EQ(r.pending[0].reason, "first reason");
  EXPECT_EQ(r.pending[0].created_unix, kNow);
  EXPECT_EQ(r.pending[0].created_at, "2027-01-15T08:00:00Z");

  // The tab is part of the key: no tab, tab 3 and tab 4 give three separate requests for one name.
  const auto tab3 = r.request_fill("GITHUB", 3, std::nullopt, kNow);
  const auto tab4 = r.request_fill("GITHUB", 4, std::nullopt, kNow);
  EXPECT_NE(tab3, first);
  EXPECT_NE(tab3, tab4);
  EXPECT_EQ(r.request_fill("GITHUB", 3, std::nullopt, kNow), tab3);
  EXPECT_NE(r.request_fill("github", std::nullopt, std::nullopt, kNow), first);  // names compare by bytes
  // No tab, tab 3, tab 4 and the lower-case name; the repeats added nothing.
  EXPECT_EQ(r.pending.size(), 4u);

  EXPECT_TRUE(r.has_pending(*tab3, "GITHUB"));
  // The id alone is not enough: the name must match the one the request was made for.
  EXPECT_FALSE(r.has_pending(*tab3, "GITLAB"));
  r.take_pending(*tab3);
  EXPECT_FALSE(r.has_pending(*tab3, "GITHUB"));
  // Taking an unknown id changes nothing, so only the earlier take is missing from the count: 4 -
  // 1 = 3.
  r.take_pending("no-such-id");
  EXPECT_EQ(r.pending.size(), 3u);
}

TEST(BrowserRegistry, SixteenPendingRequestsAtMost) {
  BrowserRegistry r;
  std::optional<std::string> repeat;
  for (int i = 0; i < 16; ++i) {
    // Each request has its own name, tab and second, so request i reaches the 600 s limit at kNow
    // + 600 + i.
    auto id = r.request_fill("S" + std::to_string(i), i, std::nullopt, kNow + static_cast<std::uint64_t>(i));
    ASSERT_TRUE(id) << i;
    if (i == 7) repeat = id;
  }
  // The seventeenth distinct request gets no id, and the sixteen already waiting are not pushed
  // out to make room.
  EXPECT_FALSE(r.request_fill("S16", 16, std::nullopt, kNow + 20));
  EXPECT_EQ(r.request_fill("S7", 7, std::nullopt, kNow + 20), repeat);  // a repeat still answers
  EXPECT_EQ(r.pending.size(), 16u);
  // Once the first has expired, there is room again.
  r.sweep(kNow + 600);
  // Request 0 is now exactly 600 s old and gone, while request 1 is 599 s old and stays, which
  // leaves 15.
  EXPECT_EQ(r.pending.size(), 15u);
  EXPECT_TRUE(r.request_fill("S16", 16, std::nullopt, kNow + 600));
}

TEST(BrowserRegistry, TaintQueryPicksTabActiveTabOrAll) {
  BrowserRegistry r;
  // Tab 5 has both windows and tab 6 only the network one. The combined answer must therefore take
  // its DOM flag from tab 5 and its later expiry from tab 6.
  r.tabs[5] = taint("https://five.test", kNow + 100, kNow + 300);
  r.tabs[6] = taint("https://six.test", std::nullopt, kNow + 900);

  // No tab and no active tab: every tab counts.
  auto all = r.query_taint(std::nullopt, kNow);
  EXPECT_TRUE(all.dom);
  EXPECT_TRUE(all.network);
  // The expiry is the latest end among the windows counted: the largest of kNow + 100, + 300 and +
  // 900.
  EXPECT_EQ(all.expiry, kNow + 900);
  // Both tabs could supply the origin here, so the test asks only that there is one.
  ASSERT_TRUE(all.origin);

  EXPECT_EQ(r.query_taint(6, kNow), (TaintView{false, true, "https://six.test", kNow + 900}));
  // A tab without an entry, with no global taint set, gives the default view: no flags, origin or
  // expiry.
  EXPECT_EQ(r.query_taint(7, kNow), TaintView{});

  r.active_tab = 5;
  // With no tab named, the active one stands in, and the later expiry of tab 6 no longer counts.
  EXPECT_EQ(r.query_taint(std::nullopt, kNow), (TaintView{true, true, "https://five.test", kNow + 300}));
  EXPECT_EQ(r.query_taint(6, kNow).origin, "https://six.test");  // an explicit tab wins

  // The browser-wide taint counts for every tab and gives the origin first.
  r.global = taint("https://global.test", kNow + 50, kNow + 60);
  // Tab 7 has no taint of its own, so the flags and the expiry come from the global taint alone.
  EXPECT_EQ(r.query_taint(7, kNow), (TaintView{true, true, "https://global.test", kNow + 60}));
  // Global and tab taints are merged: the origin is the global one, but the expiry is the later of
  // kNow + 60 and kNow + 300.
  EXPECT_EQ(r.query_taint(5, kNow), (TaintView{true, true, "https://global.test", kNow + 300}));
  // A dead global taint gives way to the tab's.
  EXPECT_EQ(r.query_taint(5, kNow + 60), (TaintView{true, true, "https://five.test", kNow + 300}));
}

TEST(BrowserRegistry, LockDropsRequestsOnly) {
  BrowserRegistry r;
  r.tabs[1] = taint("https://a.test", kNow + 10, kNow + 10);
  r.active_tab = 1;
  ASSERT_TRUE(r.request_fill("A", 1, std::nullopt, kNow));
  r.on_lock();
  EXPECT_TRUE(r.pending.empty());
  // The query names no tab, so a tainted answer here shows that both the active tab and its taint
  // outlived the lock.
  EXPECT_TRUE(r.query_taint(std::nullopt, kNow).dom);
  EXPECT_EQ(r.active_tab, 1);
}

TEST(BrowserRegistry, TabKeys) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> id;
  };
  // A sign and leading zeros are accepted, so "+7", "007" and "7" all name tab 7. The range is
  // that of a signed 64-bit integer: both ends parse, and one step beyond either is refused rather
  // than clamped. Blanks, a bare sign and trailing characters give no id.
  const Case cases[] = {
      {"17", 17},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"7a", std::nullopt},
      {" 7", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tab_key(c.text), c.id) << c.text;
}

// The directory is a member of the fixture, and the framework builds a new fixture object for each
// test, so files written by one test are not seen by the next.
class TaintFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return tmp_.path() / "browser-taint.json"; }
  // Binary mode keeps the bytes as given, which matters for the damaged samples; truncation
  // replaces what an earlier round left.
  void write(std::string_view text) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Collects the files set aside by a load, whose names end in the load time in seconds.
  std::set<std::string> damaged_copies() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      const auto name = e.path().filename().string();
      if (name.starts_with("browser-taint.json.damaged-")) out.insert(name);
    }
    return out;
  }
  testing::TempDir tmp_;
};

TEST_F(TaintFileTest, WrittenPrettyWithEveryKeyAndReadBack) {
  BrowserRegistry r;
  r.path = file();
  // The network window is left unset to show that it is written as null and not omitted.
  r.tabs[17] = taint("https://example.com", kNow + 10, std::nullopt);
  r.persist();
  EXPECT_EQ(text_of(file()),
            "{\n"
            "  \"tabs\": {\n"
            "    \"17\": {\n"
            "      \"origin\": \"https://example.com\",\n"
            "      \"dom_until\": 1800000010,\n"
            "      \"network_until\": null\n"
            "    }\n"
            "  },\n"
            "  \"global\": null\n"
            "}");
  struct stat st {};
  // The mask keeps the permission bits only: read and write for the owner, nothing for others.
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r.tabs.clear();
  r.persist();
  // With no tabs the object is written as a bare pair of braces, and the file still has both keys
  // and no final newline.
  EXPECT_EQ(text_of(file()), "{\n  \"tabs\": {},\n  \"global\": null\n}");

  // A negative tab id and an origin with a port must survive the trip through the text keys.
  r.tabs[-5] = taint("http://neg.test:8080", kNow + 1, kNow + 2);
  r.global = taint("https://g.test", std::nullopt, kNow + 3);
  r.active_tab = -5;
  // A request and an active tab are set before writing, so that their absence after loading means
  // something.
  ASSERT_TRUE(r.request_fill("A", std::nullopt, std::nullopt, kNow));
  r.persist();
  EXPECT_NE(text_of(file()).find("\"-5\": {"), std::string::npos);

  // The active tab and the requests live in memory only.
  const BrowserRegistry back = load_browser_registry(file(), kNow);
  EXPECT_EQ(back.tabs, r.tabs);
  EXPECT_EQ(back.global, r.global);
  EXPECT_FALSE(back.active_tab);
  EXPECT_TRUE(back.pending.empty());
  EXPECT_EQ(back.path, file());
}

TEST_F(TaintFileTest, LoadKeepsLiveTaintsAndSkipsBadKeys) {
  // Tab 1 leaves out network_until, which reads as unset. Tab 2 ends exactly at kNow and is
  // dropped. "+7" is read as tab 7, "7a" is skipped without harming its neighbours, and the
  // unknown top-level key is ignored.
  write(R"({"tabs": {"1": {"origin": "https://live.test", "dom_until": 1800000001},
                     "2": {"origin": "https://ended.test", "dom_until": 1800000000, "network_until": null},
                     "+7": {"origin": "https://plus.test", "network_until": 1900000000},
                     "7a": {"origin": "https://bad-key.test", "dom_until": 1900000000},
                     "3": {"origin": "https://first.test", "dom_until": 1900000000},
                     "3": {"origin": "https://second.test", "dom_until": 1900000000}},
            "global": {"origin": "https://g.test", "dom_until": null, "network_until": 1700000000},
            "future_key": [1, 2]})");
  const auto r = load_browser_registry(file(), kNow);
  // Tabs 1, 7 and 3 remain.
  EXPECT_EQ(r.tabs.size(), 3u);
  EXPECT_EQ(r.tabs.at(1).origin, "https://live.test");
  EXPECT_FALSE(r.tabs.at(1).network_until);
  EXPECT_EQ(r.tabs.at(7).origin, "https://plus.test");
  EXPECT_EQ(r.tabs.at(3).origin, "https://second.test");  // a repeated key: the later wins
  // Its DOM window is null and its network window lies in the past, so nothing is live.
  EXPECT_FALSE(r.global);
  EXPECT_TRUE(damaged_copies().empty());
}

TEST_F(TaintFileTest, MissingFileOrEndedTaintsGiveAnEmptyRegistry) {
  // A missing file is not damage: the registry starts empty, without the whole-browser taint, but
  // already knows its path for a later persist.
  auto r = load_browser_registry(file(), kNow);
  EXPECT_TRUE(r.tabs.empty());
  EXPECT_FALSE(r.global);
  EXPECT_EQ(r.path, file());
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written

  write(R"({"tabs": {"1": {"origin": "https://a.test", "dom_until": 5, "network_until": 6}}, "global": null})");
  r = load_browser_registry(file(), kNow);
  EXPECT_TRUE(r.tabs.empty());
  EXPECT_FALSE(r.global);
  // Both top-level keys may be absent; an empty object is a valid file.
  write("{}");
  EXPECT_TRUE(load_browser_registry(file(), kNow).tabs.empty());
  EXPECT_TRUE(damaged_copies().empty());
}

// A file we cannot read or parse may have recorded any tab: the whole
// browser counts as tainted for the longest window, and the file is kept.
TEST_F(TaintFileTest, DamagedFileTaintsTheWholeBrowserAndIsKeptAside) {
  // Repeating "tabs" or a field inside a taint is damage, unlike a repeated tab key, where the
  // later entry wins.
  const std::string_view damaged[] = {
      R"({"tabs": {"1": {"origin": "https://a.test", "dom_until": 1900000000},}, "global": null})",  // trailing comma
      R"({"tabs": {}, "tabs": {}})",
      R"({"tabs": {"1": {"dom_until": 1900000000}}})",                           // no origin
      R"({"tabs": {"1": {"origin": "x", "dom_until": 1, "dom_until": 2}}})",     // repeated key
      R"({"tabs": {"1": {"origin": "x", "dom_until": "soon"}}})",                // wrong type
      R"({"tabs": [], "global": null})",
      R"({"tabs": {}, "global": null} trailing)",
      "",
      "\xff\xfe",
  };
  std::uint64_t now = kNow;
  for (const auto text : damaged) {
    // The copy's name carries the load time, so each sample needs its own second to keep its copy
    // apart from the others.
    ++now;
    write(text);
    const auto r = load_browser_registry(file(), now);
    EXPECT_TRUE(r.tabs.empty()) << text;
    ASSERT_TRUE(r.global) << text;
    // Both windows run for 1800 s from the load, under a placeholder origin since the real one is
    // lost.
    EXPECT_EQ(*r.global, taint("unknown", now + 1800, now + 1800)) << text;
    // The tab number is arbitrary: a tab with no entry is covered by the global taint.
    EXPECT_EQ(r.query_taint(12345, now), (TaintView{true, true, "unknown", now + 1800})) << text;
    EXPECT_EQ(text_of(tmp_.path() / ("browser-taint.json.damaged-" + std::to_string(now))), text);
    // What replaced it keeps the whole browser tainted across another restart.
    const auto again = load_browser_registry(file(), now + 1);
    // Loading one second later gives the same deadlines, so a restart does not prolong the taint.
    EXPECT_EQ(again.global, r.global) << text;
  }
  // The count also covers the empty sample, for which text_of cannot tell an empty copy from a
  // missing one.
  EXPECT_EQ(damaged_copies().size(), std::size(damaged));
}

TEST_F(TaintFileTest, UnreadableFileCountsAsDamaged) {
  // A directory in its place cannot be read, whoever we are.
  std::filesystem::create_directory(file());
  const auto r = load_browser_registry(file(), kNow);
  ASSERT_TRUE(r.global);
  EXPECT_EQ(r.global->origin, "unknown");
  // Setting aside works by name, so the directory is moved as well and the path becomes free for a
  // regular file.
  EXPECT_EQ(damaged_copies().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / ("browser-taint.json.damaged-" + std::to_string(kNow))));
  EXPECT_TRUE(std::filesystem::is_regular_file(file()));  // the whole-browser taint, written at once
}

TEST_F(TaintFileTest, FailedWriteLeavesTheOldFileWhole) {
  BrowserRegistry r;
  r.path = file();
  r.tabs[1] = taint("https://a.test", kNow + 10, kNow + 10);
  r.persist();
  const std::string before = text_of(file());
  r.tabs[2] = taint("https://b.test", kNow + 10, kNow + 10);
  // The fault is placed once at the write and once at the rename. In both cases the old content
  // must stay complete, with tab 1 and without tab 2.
  for (auto step : {base::fs::testing::Step::write, base::fs::testing::Step::rename}) {
    // Lives for one round of the loop, so the last persist below runs without a fault.
    base::fs::testing::ScopedFault fault(step);
    r.persist();
    EXPECT_EQ(text_of(file()), before);
  }
  // The failed attempts did not change the registry in memory, so tab 2 is still there to be
  // written.
  r.persist();
  EXPECT_NE(text_of(file()), before);
}

}  // namespace
}  // namespace tresk::daemon
