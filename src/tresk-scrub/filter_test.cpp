/*
 * Drives decide with canned daemon answers instead of a socket and compares the whole decision
 * record, so the order of its members is checked along with the masking. decide_with passes a fake
 * fetch that counts its calls, which lets the tests tell an output passed through without asking
 * from one passed through after asking. patterns_of and of_kind build the answers. Only the last
 * test goes through fetch_patterns, with a path where no daemon listens.
 */
#include "tresk/scrub/filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tresk::scrub {
namespace {

// Runs decide on input that was not cut and copies the record out. The fake fetch checks that it
// is asked for the given session; it moves `fetched` away, so the answer is good for one call
// only.
std::string decide_with(std::string_view input, std::optional<std::string> session, Fetched fetched,
                        int* calls = nullptr) {
  auto out = decide(input, session, false, [&](const std::string& id) {
    EXPECT_EQ(id, *session);
    if (calls) ++*calls;
    return std::move(fetched);
  });
  return std::string(out.view());
}

// An answer that releases one value, with its variants made by mask::variants_for.
Fetched patterns_of(std::string name, std::string_view value) {
  Fetched f;
  f.kind = Fetched::Kind::Patterns;
  f.patterns = mask::variants_for(name, value);
  return f;
}

// An answer without patterns. The message is filled in for any kind, though the expected records
// hold none of it.
Fetched of_kind(Fetched::Kind kind) {
  Fetched f;
  f.kind = kind;
  f.message = "daemon call: io: timed out";
  return f;
}

const std::string kWithheld = R"({"decision":"allow","tool_output":"[VANTREL: could not reach scrubber daemon; output withheld for safety.]"})";

// An object output comes back as one string: stdout, a newline, then stderr. The stderr here is
// the base64 form of the same value and gets the same marker.
TEST(Decide, MasksRawAndEncodedForms) {
  EXPECT_EQ(decide_with(R"({"tool_output":{"stdout":"key=hunter2-xyz","stderr":"aHVudGVyMi14eXo="}})", "s1",
                        patterns_of("PW", "hunter2-xyz")),
            R"({"decision":"allow","tool_output":"key=[REDACTED:PW]\n[REDACTED:PW]"})");
  // A string whatever was read, matched or not.
  EXPECT_EQ(decide_with(R"({"tool_output":12})", "s1", patterns_of("PW", "zzzz")),
            R"({"decision":"allow","tool_output":"12"})");
}

TEST(Decide, PassesThroughWithoutSessionOrValues) {
  int calls = 0;
  const std::string input = R"({"tool_output":{"b":1,"a":"hunter2-xyz"}})";
  // Pass-through rewrites the output rather than copying it: members come back sorted, so "a"
  // precedes "b".
  const std::string as_read = R"({"decision":"allow","tool_output":{"a":"hunter2-xyz","b":1}})";
  EXPECT_EQ(decide_with(input, std::nullopt, patterns_of("PW", "hunter2-xyz"), &calls), as_read);
  EXPECT_EQ(calls, 0);
  // Nothing to mask in an empty string, so the session is set but the count stays 0.
  EXPECT_EQ(decide_with(R"({"tool_output":""})", "s1", patterns_of("PW", "x"), &calls),
            R"({"decision":"allow","tool_output":""})");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(decide_with(input, "s1", of_kind(Fetched::Kind::Nothing), &calls), as_read);
  // An empty value must mask nothing. This answer and the Nothing before it bring the count to 2.
  EXPECT_EQ(decide_with(input, "s1", patterns_of("PW", ""), &calls), as_read);
  EXPECT_EQ(calls, 2);
}

TEST(Decide, FailsClosed) {
  const std::string input = R"({"tool_output":"hunter2-xyz"})";
  EXPECT_EQ(decide_with(input, "s1", of_kind(Fetched::Kind::Transient)), kWithheld);
  EXPECT_EQ(decide_with(input, "s1", of_kind(Fetched::Kind::Locked)),
            R"({"decision":"allow","tool_output":"[VANTREL: vault re-locked during this tool call; output withheld. Run `tresk unlock` and retry.]"})");
  // Cut input is withheld before anything is fetched, even with a session set.
  auto cut = decide(input, std::string("s1"), true, [](const std::string&) -> Fetched {
    ADD_FAILURE() << "no fetch for a cut input";
    return {};
  });
  EXPECT_EQ(cut.view(), kWithheld);
}

// A malformed record is answered before any fetch: the session is set, yet the count stays 0.
TEST(Decide, MalformedGetsNull) {
  int calls = 0;
  for (const char* input : {"", "not json", R"({"tool_output":1,"tool_output":2})", "[1,2]"}) {
    EXPECT_EQ(decide_with(input, "s1", patterns_of("PW", "x"), &calls), R"({"decision":"allow","tool_output":null})")
        << input;
  }
  EXPECT_EQ(calls, 0);
}

// Masking A9 leaves a lone C3, which must become EF BF BD (U+FFFD) for the record to stay valid
// UTF-8.
TEST(Decide, BrokenCharacterBecomesReplacement) {
  // The value's byte sits inside "é" (C3 A9): what is left is not UTF-8.
  EXPECT_EQ(decide_with("{\"tool_output\":\"caf\xc3\xa9\"}", "s1", patterns_of("B", "\xa9")),
            "{\"decision\":\"allow\",\"tool_output\":\"caf\xef\xbf\xbd[REDACTED:B]\"}");
}

TEST(FetchPatterns, NoDaemonIsTransient) {
  const Fetched f = fetch_patterns("/nonexistent/dir/tresk.sock", "s1", std::chrono::milliseconds(1000));
  EXPECT_EQ(f.kind, Fetched::Kind::Transient);
  EXPECT_TRUE(f.message.starts_with("daemon call: ")) << f.message;
}

}  // namespace
}  // namespace tresk::scrub
