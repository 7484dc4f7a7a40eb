/*
 * Pins the JSON form of audit entries in both directions. Writing is compared with exact text, so
 * key order and the choice between null and a left-out key are part of the contract; reading the
 * text back must give an equal entry. Further tests feed hand-written JSON to the reader to show
 * what it tolerates and which error text it gives for what it refuses.
 */
#include "tresk/proto/audit_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;

// Gives "ok" for text that parses, so a case that should have failed shows up as a plain mismatch.
// The message is copied into a string because the error it views ends with this function.
std::string read_error(std::string_view text) {
  auto r = from_json<AuditEntry>(text);
  return r ? std::string("ok") : std::string(r.error().message.view());
}

// Sets every field, the optional ones included, so a key lost in writing or reading breaks the
// round trip.
AuditEntry full_entry() {
  return AuditEntry{
      .ts = "2026-12-27T12:00:00.5Z",
      .tool = "resolve",
      .secret_name = "API_KEY",
      .destination = destination::CommandPlaceholder{},
      .actor = "daemon",
      .outcome = std::string(outcome_text(AuditOutcome::ok)),
      .peer_pid = 4242,
      .peer_exe_path = "/usr/bin/tresk-exec",
      .peer_exe_sha256 = std::string(64, 'a'),
  };
}

TEST(AuditEntry, BareEntryWritesNullsAndNoPeerKeys) {
  AuditEntry e{.ts = "2026-01-01T00:00:00Z", .tool = "audit_rotate", .actor = "daemon", .outcome = "ok"};
  const std::string text = audit_entry_json(e);
  // The two kinds of absence differ: secret_name and destination are written as null, while the
  // unset peer fields leave no key at all.
  EXPECT_EQ(text,
            R"({"ts":"2026-01-01T00:00:00Z","tool":"audit_rotate","secret_name":null,"destination":null,)"
            R"("actor":"daemon","outcome":"ok"})");
  auto back = from_json<AuditEntry>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(AuditEntry, FullEntryRoundTripsInDeclarationOrder) {
  const AuditEntry e = full_entry();
  const std::string text = audit_entry_json(e);
  // The literal is split so that the 64-character hash can be joined in; the result is still one
  // line of JSON without spaces.
  EXPECT_EQ(text, R"({"ts":"2026-12-27T12:00:00.5Z","tool":"resolve","secret_name":"API_KEY",)"
                  R"("destination":{"kind":"command_placeholder"},"actor":"daemon","outcome":"ok",)"
                  R"("peer_pid":4242,"peer_exe_path":"/usr/bin/tresk-exec","peer_exe_sha256":")" +
                      std::string(64, 'a') + R"("})");
  auto back = from_json<AuditEntry>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(AuditEntry, EveryDestinationKindRoundTrips) {
  const Destination all[] = {destination::Env{},     destination::File{},    destination::Clipboard{},
                             destination::CommandPlaceholder{}, destination::Display{}, destination::Browser{}};
  // Runs parallel to the array above: names[i] is the spelling of all[i].
  const std::string_view names[] = {"env", "file", "clipboard", "command_placeholder", "display", "browser"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(destination_name(all[i]), names[i]);
    EXPECT_EQ(to_json(all[i]), R"({"kind":")" + std::string(names[i]) + R"("})");
    auto back = from_json<Destination>(to_json(all[i]));
    ASSERT_TRUE(back) << names[i];
    // The index is the position in the variant, so both arrays must also keep the order in which
    // Destination lists its alternatives.
    EXPECT_EQ(back->index(), i);
  }
}

TEST(AuditEntry, ReaderIsLenientWhereTheFormatAllows) {
  // Keys in any order, unknown keys skipped, missing optionals absent.
  auto a = from_json<AuditEntry>(
      R"({"outcome":"locked","actor":"daemon","extra":[1,{}],"tool":"scrub_fetch","ts":"t"})");
  // The unknown key holds a nested array and object, so the reader has to skip a whole value and
  // not just one token.
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->outcome, "locked");  // any outcome text reads
  EXPECT_FALSE(a->secret_name);
  EXPECT_FALSE(a->destination);
  EXPECT_FALSE(a->peer_pid);

  // A destination with a further key reads as its kind.
  auto b = from_json<AuditEntry>(
      R"({"ts":"t","tool":"x","destination":{"kind":"file","path":"/tmp/x"},"actor":"daemon","outcome":"ok"})");
  ASSERT_TRUE(b) << b.error().to_string();
  // The path is dropped: only the kind is kept, so writing this entry again would not bring it
  // back.
  EXPECT_TRUE(std::holds_alternative<destination::File>(*b->destination));

  // The array form: six elements leave the peer fields absent.
  auto c = from_json<AuditEntry>(R"(["t","x",null,{"kind":"env"},"daemon","ok"])");
  // Values go by position here: ts, tool, secret_name, destination, actor, outcome. The null in
  // third place stands for no secret name.
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(std::holds_alternative<destination::Env>(*c->destination));
}

TEST(AuditEntry, RefusesWhatMakesAnEntryUnreadable) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Messages are compared whole, so a change of wording in the JSON reader fails here. 4294967296
  // is 2^32, one more than a u32 can hold. The array of four stops before actor and outcome; its
  // message speaks of 9 elements, the full count, although six are enough to read.
  const Case cases[] = {
      {R"({"tool":"x","actor":"d","outcome":"ok"})", "missing field `ts`"},
      {R"({"ts":"t","ts":"u","tool":"x","actor":"d","outcome":"ok"})", "duplicate field `ts`"},
      {R"({"ts":"t","tool":"x","actor":"d","outcome":"ok","peer_pid":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ts":"t","tool":"x","actor":"d","outcome":"ok","peer_pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ts":"t","tool":"x","actor":"d","outcome":7})", "invalid type: integer `7`, expected a string"},
      {R"({"ts":"t","tool":"x","destination":{"path":"/x"},"actor":"d","outcome":"ok"})", "missing field `kind`"},
      {R"(["t","x",null,null])", "invalid length 4, expected struct AuditEntry with 9 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
  // An unknown destination names the six kinds.
  const std::string unknown =
      read_error(R"({"ts":"t","tool":"x","destination":{"kind":"fax"},"actor":"d","outcome":"ok"})");
  EXPECT_NE(unknown.find("unknown variant `fax`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("command_placeholder"), std::string::npos) << unknown;
}

// The outcome of an entry is free text, so these spellings are what ties the enum to the written
// log; full_entry() fills its outcome this way.
TEST(AuditEntry, OutcomeSpellings) {
  EXPECT_EQ(outcome_text(AuditOutcome::ok), "ok");
  EXPECT_EQ(outcome_text(AuditOutcome::denied), "denied");
  EXPECT_EQ(outcome_text(AuditOutcome::error), "error");
}

}  // namespace
}  // namespace tresk::proto
