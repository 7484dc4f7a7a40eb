/*
 * Exercises the logger from filter text to finished line: parsing directives, choosing the one
 * that governs a target, laying out an event, and setting up from an environment variable. The
 * parser and formatter tests work on plain values. The LogSinkTest ones go through process-wide
 * state (filter, sink, colour, environment), so their fixture collects lines in memory and resets
 * what later tests could trip over. The assertions at the end are settled when the file compiles.
 */
#include "tresk/base/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace tresk::base::log {
namespace {

using D = Filter::Directive;

// A bare level becomes a directive with an empty target, the default for all targets; a bare word
// that is no level becomes a target at trace. Off and 0 are stored as nullopt rather than as a
// level. In " warn , treskd::server=TRACE ," blanks are trimmed, case is ignored and the trailing
// comma adds nothing.
TEST(LogFilter, ParsesDirectives) {
  struct Case {
    std::string_view text;
    std::vector<D> directives;
  } cases[] = {
      {"", {}},
      {"info", {{"", Level::info}}},
      {"DEBUG", {{"", Level::debug}}},
      {"off", {{"", std::nullopt}}},
      {"3", {{"", Level::info}}},
      {"0", {{"", std::nullopt}}},
      {"warn,treskd=debug", {{"", Level::warn}, {"treskd", Level::debug}}},
      {" warn , treskd::server=TRACE ,", {{"", Level::warn}, {"treskd::server", Level::trace}}},
      {"tresk_mcp", {{"tresk_mcp", Level::trace}}},
      {"treskd=off", {{"treskd", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = Filter::parse(c.text);
    // Must be an ASSERT: the next line dereferences f. The message calls f.error() only when the
    // check fails, that is, when there is an error to read.
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(std::vector<D>(f->directives().begin(), f->directives().end()), c.directives);
  }
}

// One bad directive fails the whole text, even beside a good one: "debug,treskd=loud" yields no
// filter at all.
TEST(LogFilter, StrictParseRefusesAnyMalformedDirective) {
  for (std::string_view text : {"debug,treskd=loud", "=info", "treskd=", "a b", "treskd[span]=info",
                                "treskd=info=debug", "x{y}"}) {
    SCOPED_TRACE(text);
    auto f = Filter::parse(text);
    ASSERT_FALSE(f.has_value());
    EXPECT_NE(f.error().find("invalid log filter directive"), std::string::npos);
  }
}

TEST(LogFilter, LenientParseKeepsWhatParses) {
  // "debug" is kept and "treskd=loud" dropped; the fallback level goes unused because something
  // parsed.
  const Filter f = Filter::parse_lenient("debug,treskd=loud", Level::error);
  EXPECT_EQ(std::vector<D>(f.directives().begin(), f.directives().end()), (std::vector<D>{{"", Level::debug}}));
  // Nothing parses here, so the fallback becomes the default: error passes and warn does not.
  // Empty text ends the same way, unlike the strict parse, where it lets nothing through.
  const Filter none = Filter::parse_lenient("=,treskd=loud", Level::error);
  EXPECT_TRUE(none.enabled(Level::error, "tresk"));
  EXPECT_FALSE(none.enabled(Level::warn, "tresk"));
  EXPECT_TRUE(Filter::parse_lenient("", Level::error).enabled(Level::error, "tresk"));
}

// The longest matching target decides, not the most permissive. treskd::server::conn is held to
// error by treskd::server although treskd allows debug, and treskd::state falls back to treskd. A
// match must end at a "::" boundary, so treskd_extra gets only the default warn.
TEST(LogFilter, MostSpecificTargetWins) {
  const Filter f = Filter::parse("warn,treskd=debug,treskd::server=error,tresk_mcp=off").value();
  struct Case {
    Level level;
    std::string_view target;
    bool enabled;
  } cases[] = {
      {Level::warn, "tresk", true},           {Level::info, "tresk", false},
      {Level::debug, "treskd", true},         {Level::trace, "treskd", false},
      {Level::debug, "treskd::state", true},  {Level::warn, "treskd::server", false},
      {Level::error, "treskd::server", true}, {Level::debug, "treskd::server::conn", false},
      {Level::info, "treskd_extra", false},   {Level::error, "tresk_mcp", false},
      {Level::error, "tresk_mcp::tools", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.enabled(c.level, c.target), c.enabled) << level_name(c.level) << " " << c.target;
  }
  EXPECT_FALSE(Filter::parse("").value().enabled(Level::error, "treskd"));  // empty filter: nothing passes
  // "info=warn" names a target called info; it does not change the default, so x still logs at
  // info.
  EXPECT_TRUE(Filter::parse("info,info=warn").value().enabled(Level::info, "x"));
  // Of two equal targets the later one holds.
  EXPECT_TRUE(Filter::parse("treskd=error,treskd=debug").value().enabled(Level::debug, "treskd"));
  EXPECT_TRUE(Filter::at(Level::warn).enabled(Level::error, "anything"));
  EXPECT_FALSE(Filter::at(Level::warn).enabled(Level::info, "anything"));
}

// Levels are right-aligned to five columns, hence two spaces before INFO and WARN but one before
// ERROR. The timestamp is an argument, which keeps the expected text fixed.
TEST(LogLine, LooksLikeAStructuredTextLine) {
  const Field fields[] = {{"pid", 12}, {"path", "/home/u/.tresk/vault.tresk"}, {"ok", true}, {"neg", -3}};
  EXPECT_EQ(format_line("2026-12-27T12:00:00.123456Z", Level::info, "tresk_daemon", "shutting down", fields, false),
            "2026-12-27T12:00:00.123456Z  INFO tresk_daemon: shutting down pid=12 path=/home/u/.tresk/vault.tresk "
            "ok=true neg=-3");
  EXPECT_EQ(format_line("T", Level::error, "x", "m", {}, false), "T ERROR x: m");
  EXPECT_EQ(format_line("T", Level::warn, "x", "m", {}, false), "T  WARN x: m");
}

// The message is escaped but not quoted. A field value is quoted when it is empty or holds a
// space, quote, line break or equals sign, so that key=value pairs can still be told apart.
TEST(LogLine, QuotesAndEscapesSoOneEventStaysOneLine) {
  const Field fields[] = {{"name", "two words"}, {"q", "say \"hi\"\\"}, {"nl", "a\nb"}, {"empty", ""},
                          {"eq", "a=b"}};
  EXPECT_EQ(format_line("T", Level::info, "x", "line one\nINFO forged: line", fields, false),
            "T  INFO x: line one\\nINFO forged: line name=\"two words\" q=\"say \\\"hi\\\"\\\\\" nl=\"a\\nb\" "
            "empty=\"\" eq=\"a=b\"");
  // The space after \x07 ends the hex escape; letters such as "ba" directly after it would be read
  // as more digits.
  EXPECT_EQ(format_line("T", Level::info, "x", "bell\x07 bad\xff", {}, false), "T  INFO x: bell\\u{7} bad\uFFFD");
}

// The padding space stays outside the colour codes, and the target's colon is dimmed with it.
TEST(LogLine, ColoursLevelAndDimsTarget) {
  const std::string line = format_line("T", Level::warn, "x", "m", {}, true);
  EXPECT_EQ(line, "\x1b[2mT\x1b[0m  \x1b[33mWARN\x1b[0m \x1b[2mx:\x1b[0m m");
}

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies each line, since the view need not outlive the call. The lambda holds this, so
    // TearDown has to replace it before the fixture goes away.
    testing::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
    set_colour(false);
  }
  void TearDown() override {
    testing::set_sink({});
    // An empty filter passes nothing, so events logged after the test stay quiet.
    set_filter(Filter::parse("").value());
    unsetenv("TRESK_LOG_TEST");
    unsetenv("NO_COLOR");
  }
  // One entry per sink call, line break included. It has no lock, so the threaded test relies on
  // the logger calling the sink one event at a time.
  std::vector<std::string> lines_;
};

TEST_F(LogSinkTest, InitReadsTheVariableAndFallsBackToTheDefault) {
  struct Case {
    const char* value;  // nullptr: unset
    bool lenient;
    bool info_passes, debug_passes, error_passes;
  } cases[] = {
      {nullptr, false, true, false, true},
      {"debug", false, true, true, true},
      {"debug,treskd=loud", false, true, false, true},  // malformed: whole value ignored
      {"debug,treskd=loud", true, true, true, true},    // lenient: the good part holds
      {"", false, false, false, false},                 // empty: nothing passes
      {"error", false, false, false, true},
      {"\xff", false, true, false, true},               // not UTF-8: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("TRESK_LOG_TEST", c.value, 1);
    } else {
      unsetenv("TRESK_LOG_TEST");
    }
    // Each init replaces the filter of the case before. For "debug,treskd=loud" the strict form
    // falls back to info, so debug fails; the lenient form keeps debug, so it passes.
    init("TRESK_LOG_TEST", Level::info, InitOptions{.lenient_filter = c.lenient});
    set_colour(false);
    EXPECT_EQ(enabled(Level::info, "treskd"), c.info_passes);
    EXPECT_EQ(enabled(Level::debug, "treskd"), c.debug_passes);
    EXPECT_EQ(enabled(Level::error, "treskd"), c.error_passes);
  }
}

TEST_F(LogSinkTest, NoColorTurnsColoursOff) {
  setenv("NO_COLOR", "1", 1);
  setenv("TRESK_LOG_TEST", "info", 1);
  // Without this option colour would depend on where the test runs, and the second line might be
  // plain for the wrong reason.
  init("TRESK_LOG_TEST", Level::info, InitOptions{.colour_requires_terminal = false});
  info("t", "m");
  // Set but empty counts as not set, so colour returns.
  setenv("NO_COLOR", "", 1);
  init("TRESK_LOG_TEST", Level::info, InitOptions{.colour_requires_terminal = false});
  info("t", "m");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].find('\x1b'), std::string::npos);
  EXPECT_NE(lines_[1].find('\x1b'), std::string::npos);
}

TEST_F(LogSinkTest, WritesWholeLinesWithTimestampAndFields) {
  set_filter(Filter::parse("info").value());
  info("treskd", "starting treskd", {{"vault", std::string("/v")}, {"idle_lock_secs", 900u}});
  debug("treskd", "hidden");
  warnf("treskd::server", "peer {} rejected", 42);
  debugf("treskd", "hidden {}", 1);
  // Four events, two lines: both debug calls are stopped by the filter.
  ASSERT_EQ(lines_.size(), 2u);
  const std::regex first(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO treskd: starting treskd vault=/v idle_lock_secs=900\n$)");
  EXPECT_TRUE(std::regex_match(lines_[0], first)) << lines_[0];
  EXPECT_TRUE(lines_[1].ends_with("  WARN treskd::server: peer 42 rejected\n")) << lines_[1];
}

TEST_F(LogSinkTest, ConcurrentEventsNeverInterleave) {
  set_filter(Filter::parse("info").value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) info("t", "event", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), 800u);
  for (const auto& l : lines_) {
    // Two events merged into one entry would show two line breaks, a split one none.
    ASSERT_EQ(std::count(l.begin(), l.end(), '\n'), 1) << l;
  }
}

// Secret types are refused at compile time.
static_assert(!std::is_constructible_v<Value, const SecretString&>);
static_assert(!std::is_constructible_v<Value, SecretString>);
static_assert(!std::is_constructible_v<Value, const SecretBytes&>);
static_assert(!std::is_constructible_v<Text, const SecretString&>);
static_assert(!std::is_constructible_v<Text, SecretString::Base>);
// The accepted types show that the refusals above are not met by a type that refuses everything.
static_assert(std::is_constructible_v<Value, std::string>);
static_assert(std::is_constructible_v<Text, std::string_view>);
// Checks the actual call to info, so an overload that let a secret in by another route would be
// noticed too.
template <class T>
concept loggable_as_message = requires(T t) { info("t", t); };
static_assert(!loggable_as_message<SecretString>);
static_assert(loggable_as_message<std::string>);

}  // namespace
}  // namespace tresk::base::log
