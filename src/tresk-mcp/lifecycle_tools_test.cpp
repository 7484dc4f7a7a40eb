// Delete, restore, lock, health and expiry against a scripted daemon: the
// exact requests, what of the replies reaches the model, and what is refused
// before anything is sent.

#include <chrono>

#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "tresk/base/time.hpp"
#include "tresk/maint/completeness.hpp"
#include "tresk/proto/testing/secret_meta.hpp"

namespace tresk::mcp {
namespace {

using testing::call_tool;
using testing::ScriptedDaemon;
using testing::structured;
namespace result = proto::ipc::result;
namespace method = proto::ipc::method;
using proto::ipc::ErrorCode;
using proto::SecretKind;
using proto::testing::secret;

// No scope and no directory: the model's view of every secret.
constexpr const char* kWholeVault =
    R"({"method":"list","role":"mcp","scope":null,"cwd":null,"project_only":false,)"
    R"("filter":{"provider":null,"project":null,"client":null,"env":null,"tier":null}})";

// Flattens either outcome to one string, so a single comparison covers both and a mismatch prints
// the error itself: a failure reads "error -32603: …". Of a success only the first content element
// is looked at.
std::string text(const ToolResult& r) {
  if (!r) return "error " + std::to_string(r.error().code) + ": " + r.error().message;
  const Value* t = r->find("content")->as_array()->at(0).find("text");
  return t != nullptr && t->as_string() != nullptr ? *t->as_string() : "no text";
}

// Without an argument the reply carries no detail, which is not the same as an empty one: `ok("")`
// has a detail, and delete shows it.
proto::ipc::Outcome ok(std::optional<std::string> detail = std::nullopt) {
  return proto::ipc::ResponseBody{result::Ok{std::move(detail)}};
}

TEST(LifecycleTools, OneRequestEachAndTheDaemonsWordsOrTheDefault) {
  // `detail` is what the scripted daemon says, `request` the one line it must receive, `shown` the
  // text the model gets.
  struct Case {
    const char* tool;
    const char* arguments;
    std::optional<std::string> detail;
    const char* request;
    const char* shown;
  };
  // Extra members such as "force" never reach the request, and an array is read by position, so
  // ["OLD KEY"] gives the name. A detail of "" is shown as it is instead of the default sentence.
  // Lock reads neither its arguments nor the daemon's detail: "already locked" still comes out as
  // "vault locked".
  const Case cases[] = {
      {"secret_delete", R"({"name":"API"})", {}, R"({"method":"delete","name":"API"})",
       "soft-deleted 'API' (30d grace)"},
      {"secret_delete", R"({"name":"API","force":true})", "moved to trash until 2027-01-27",
       R"({"method":"delete","name":"API"})", "moved to trash until 2027-01-27"},
      {"secret_delete", R"({"name":"API"})", "", R"({"method":"delete","name":"API"})", ""},
      {"secret_restore", R"(["OLD KEY"])", {}, R"({"method":"restore","name":"OLD KEY"})", "restored 'OLD KEY'"},
      {"secret_restore", R"({"name":"OLD KEY"})", "as the daemon does", R"({"method":"restore","name":"OLD KEY"})",
       "restored 'OLD KEY'"},
      {"secret_restore", R"({"name":"API","extra":[1]})", "back", R"({"method":"restore","name":"API"})", "back"},
      {"secret_lock", "{}", {}, R"({"method":"lock"})", "vault locked"},
      {"secret_lock", R"({"name":"API","why":{"a":1}})", "already locked", R"({"method":"lock"})", "vault locked"},
      {"secret_lock", "null", {}, R"({"method":"lock"})", "vault locked"},
      {"secret_lock", "[1,2]", {}, R"({"method":"lock"})", "vault locked"},
  };
  for (const auto& c : cases) {
    // A new daemon for each case, so `methods()` holds that case's request alone.
    ScriptedDaemon daemon([&](const proto::ipc::Request& r) -> proto::ipc::Outcome {
      // The daemon answers a restore with the secret it brought back.
      if (std::holds_alternative<method::Restore>(r.method) && c.detail == "as the daemon does") {
        // The detail "as the daemon does" is a marker for this branch and is never sent. The reply
        // is a `Describe`, which has no words of its own for the tool to pass on, so the default
        // sentence is expected.
        proto::SecretMeta back;
        back.name = "OLD KEY";
        return proto::ipc::ResponseBody{result::Describe{back, {}}};
      }
      return ok(c.detail);
    });
    auto r = call_tool(daemon.path(), c.tool, c.arguments);
    EXPECT_EQ(text(r), c.shown) << c.tool << " " << c.arguments;
    EXPECT_EQ(daemon.methods(), std::vector<std::string>{c.request}) << c.tool << " " << c.arguments;
    // Comes after the comparisons because `text` copes with an error and shows it; the lines below
    // dereference `r`.
    ASSERT_TRUE(r);
    // These tools answer in plain text only.
    EXPECT_EQ(r->find("structuredContent"), nullptr);
    EXPECT_EQ(*r->find("isError"), Value(false));
  }
}

TEST(LifecycleTools, RefusalsAndStrayRepliesAreTheToolsError) {
  for (const char* tool : {"secret_delete", "secret_restore"}) {
    // An empty array has no first element to take the name from, and a bare string is not taken as
    // the name either.
    for (const char* args : {"{}", R"({"name":7})", R"({"name":null})", "[]", R"("API")"}) {
      ScriptedDaemon daemon([](const proto::ipc::Request&) { return ok(); });
      auto r = call_tool(daemon.path(), tool, args);
      ASSERT_FALSE(r) << tool << " " << args;
      EXPECT_EQ(r.error().code, kInvalidParams) << tool << " " << args;
      // The message must not repeat the rejected value. Only {"name":7} puts a 7 in the input; for
      // the other arguments the check holds trivially.
      EXPECT_EQ(r.error().message.find("7"), std::string::npos) << r.error().message;
      // The daemon would have said ok, so an empty list shows that the refusal came before any
      // request.
      EXPECT_TRUE(daemon.methods().empty()) << tool << " " << args;
    }
  }
  struct Case {
    const char* tool;
    const char* reply_name;
  };
  for (auto [tool, reply_name] : {Case{"secret_delete", "Delete"}, Case{"secret_restore", "Restore"},
                                  Case{"secret_lock", "Lock"}}) {
    // A `List` is a wrong answer to all three requests, restore included, although that one
    // accepts two kinds of reply.
    ScriptedDaemon stray([](const proto::ipc::Request&) {
      return proto::ipc::ResponseBody{result::List{}};
    });
    auto r = call_tool(stray.path(), tool, R"({"name":"API"})");
    // The message names the request that was answered wrongly, not the tool: "error -32603:
    // unexpected daemon response for Delete".
    EXPECT_EQ(text(r), "error " + std::to_string(kInternalError) + ": unexpected daemon response for " + reply_name)
        << tool;

    // The daemon's own error code is not passed on: `NotFound` arrives as an internal error, and
    // only its message survives.
    ScriptedDaemon refusing([](const proto::ipc::Request&) {
      return proto::ipc::err(ErrorCode::NotFound, "secret not found: API");
    });
    r = call_tool(refusing.path(), tool, R"({"name":"API"})");
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error().code, kInternalError);
    // Looks for the daemon's sentence inside the message, leaving open what the tool puts around
    // it.
    EXPECT_NE(r.error().message.find("secret not found: API"), std::string::npos) << r.error().message;
  }
}

// Findings of every detector and every repair form.
std::vector<proto::SecretMeta> untidy_vault() {
  // Five of the six secrets give one finding each and FINE gives none. DB_USER and DB_PASSWORD
  // depend on each other: the orphan's repair names DB_PASSWORD as its target, so renaming or
  // dropping one changes the other's finding.
  return {
      secret("DB_USER", SecretKind::Generic),                          // orphan_pair → merge_into (high)
      secret("DB_PASSWORD", SecretKind::Database, "prod"),             // template_gap → collect_field
      secret("GH", SecretKind::Password, "GitHub, username: octo"),    // identity_in_purpose → extract_identity
      secret("HR_PORTAL", SecretKind::ApiKey, "ssn 078-05-1120 on file"),  // pii_in_purpose → redact_purpose
      secret("GITHUB_TOKEN", SecretKind::Generic),                     // kind_mismatch → retype (low)
      secret("FINE", SecretKind::ApiKey, "Stripe live key"),
  };
}

proto::ipc::Outcome list_of(std::vector<proto::SecretMeta> secrets) {
  return proto::ipc::ResponseBody{result::List{std::move(secrets)}};
}

TEST(HealthTool, ReportsEachFindingWithItsRepairAndWhoAppliesIt) {
  const auto vault = untidy_vault();
  const auto findings = maint::completeness::scan(vault);
  // Takes the wording of a finding from the scanner itself, so the expected answers below pin
  // structure and repairs but not the prose. A missing finding is recorded as a failure and gives
  // an empty string, since a fatal assertion cannot be used in a lambda that returns a value.
  const auto detail_of = [&](std::string_view name, std::string_view detector) {
    for (const auto& f : findings) {
      if (f.secret == name && maint::completeness::detector_name(f.detector) == detector) return f.detail;
    }
    ADD_FAILURE() << "no " << detector << " finding for " << name;
    return std::string();
  };
  // Every call gets a fresh copy of `vault`, which the script holds by reference, so one daemon
  // serves the whole test.
  ScriptedDaemon daemon([&](const proto::ipc::Request&) { return list_of(vault); });

  auto r = call_tool(daemon.path(), "secret_health", "{}");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{kWholeVault});
  const Value& all = *r->find("structuredContent");
  // Counts the secrets looked at, not the findings: 6 here against 5 findings.
  EXPECT_EQ(*all.find("checked"), Value(std::uint64_t{6}));
  std::vector<std::string> seen;
  for (const auto& f : *all.find("findings")->as_array()) {
    // One line per finding, as "secret detector confidence fix", so order and content are compared
    // together.
    seen.push_back(*f.find("secret")->as_string() + " " + *f.find("detector")->as_string() + " " +
                   *f.find("confidence")->as_string() + " " + *f.find("fix")->find("fix")->as_string());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"DB_USER orphan_pair high merge_into",
                                            "DB_PASSWORD template_gap high collect_field",
                                            "GH identity_in_purpose high extract_identity",
                                            "HR_PORTAL pii_in_purpose high redact_purpose",
                                            "GITHUB_TOKEN kind_mismatch low retype"}));
  // The vault holds both structural repairs and a `collect_field` finding, and this note tells the
  // model which of them is the human's to run and which is its own to start.
  EXPECT_EQ(*all.find("note"),
            Value("Structural repairs (merge / retype / move an identity into a field) are applied by the human: "
                  "tell them to run `tresk doctor --secrets --fix`. For any `collect_field` finding, call "
                  "`secret_add_field_from_user` yourself — that one needs a value only they can type."));

  // Each repair form in full, keys in byte order.
  const auto one = [&](const char* name) {
    // The name is pasted into the JSON unescaped, so use only names without quotes or backslashes.
    auto narrowed = call_tool(daemon.path(), "secret_health", std::string(R"({"name":")") + name + "\"}");
    return structured(narrowed);
  };
  // Narrowing drops findings, not secrets: "checked" stays 6 and the merge target is still found
  // though DB_PASSWORD was not asked for. `to_compact` turns the detail into a quoted, escaped
  // JSON string. The long note comes back although no `collect_field` finding is left in this
  // answer: one high-confidence structural finding is enough.
  EXPECT_EQ(one("DB_USER"),
            R"({"checked":6,"findings":[{"confidence":"high","detail":)" +
                to_compact(Value(detail_of("DB_USER", "orphan_pair"))) +
                R"(,"detector":"orphan_pair","fix":{"field":"username","field_kind":"text","fix":"merge_into",)"
                R"("target":"DB_PASSWORD"},"secret":"DB_USER"}],"note":)" +
                to_compact(*all.find("note")) + "}");
  // The note follows the narrowed findings, not the whole vault: with only `collect_field` left,
  // the sentence about structural repairs is gone.
  EXPECT_EQ(one("DB_PASSWORD"),
            R"({"checked":6,"findings":[{"confidence":"high","detail":)" +
                to_compact(Value(detail_of("DB_PASSWORD", "template_gap"))) +
                R"(,"detector":"template_gap","fix":{"field":"host","field_kind":"text","fix":"collect_field",)"
                R"("label":"Host"},"secret":"DB_PASSWORD"}],"note":"Each finding needs a value only the human can )"
                R"(type: collect them with `secret_add_field_from_user`."})");
  // The span covers the value alone, end exclusive: in "GitHub, username: octo" the name starts at
  // 18 and ends at 22, the length of the text. The purpose left over loses the label and the comma
  // as well, not just the span.
  const std::string gh = one("GH");
  EXPECT_NE(gh.find(R"("fix":{"field":"username","fix":"extract_identity","purpose_after":"GitHub",)"
                    R"("retype_to":"login","span":{"end":22,"start":18}})"),
            std::string::npos)
      << gh;
  // "ssn " takes positions 0 to 3, so the number's 11 characters run from 4 up to but not
  // including 15. Cutting them out would leave two spaces in a row; the expected purpose has one.
  const std::string card = one("HR_PORTAL");
  EXPECT_NE(card.find(R"("fix":{"fix":"redact_purpose","purpose_after":"ssn on file","span":{"end":15,"start":4}})"),
            std::string::npos)
      << card;
  // Only a low-confidence structural finding: nothing for the human to run.
  EXPECT_EQ(one("GITHUB_TOKEN"),
            R"({"checked":6,"findings":[{"confidence":"low","detail":)" +
                to_compact(Value(detail_of("GITHUB_TOKEN", "kind_mismatch"))) +
                R"(,"detector":"kind_mismatch","fix":{"fix":"retype","to":"token"},"secret":"GITHUB_TOKEN"}],)"
                R"("note":"Each finding needs a value only the human can type: collect them with )"
                R"(`secret_add_field_from_user`."})");
  // The name is matched exactly; no match is no finding, not an error.
  for (const char* quiet : {"FINE", "db_user", "NOBODY", ""}) {
    // FINE exists but has no finding, db_user differs from a real name only in case, and an empty
    // name means a name that matches nothing, not a missing filter. The vault is still scanned in
    // full each time.
    EXPECT_EQ(one(quiet), R"({"checked":6,"findings":[],"note":"Nothing to repair."})") << quiet;
  }
}

TEST(HealthTool, EmptyVaultRefusalsAndStrayReplies) {
  // Shared by the three calls below; its request count adds up to the 3 checked after them, so an
  // empty vault is asked about each time.
  ScriptedDaemon empty([](const proto::ipc::Request&) { return list_of({}); });
  EXPECT_EQ(structured(call_tool(empty.path(), "secret_health", R"({"other":1})")),
            R"({"checked":0,"findings":[],"note":"Nothing to repair."})");
  // A null name counts as not given, by key here and by position in [null] below.
  EXPECT_EQ(structured(call_tool(empty.path(), "secret_health", R"({"name":null})")),
            R"({"checked":0,"findings":[],"note":"Nothing to repair."})");
  EXPECT_EQ(structured(call_tool(empty.path(), "secret_health", R"([null])")),
            R"({"checked":0,"findings":[],"note":"Nothing to repair."})");
  EXPECT_EQ(empty.methods().size(), 3u);

  ScriptedDaemon unused([](const proto::ipc::Request&) { return list_of({}); });
  // Unlike null, a name of the wrong type is refused, and so are arguments that are neither object
  // nor array.
  for (const char* bad : {R"({"name":12345})", R"({"name":["DB"]})", R"("DB")", "true"}) {
    auto r = call_tool(unused.path(), "secret_health", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, kInvalidParams) << bad;
    EXPECT_EQ(r.error().message.find("12345"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(unused.methods().empty());

  // `ok` is a valid reply to other requests but not to a list, so it must not pass for an empty
  // vault.
  ScriptedDaemon stray([](const proto::ipc::Request&) { return ok(); });
  EXPECT_EQ(structured(call_tool(stray.path(), "secret_health", "{}")),
            "error " + std::to_string(kInternalError) + ": unexpected daemon response for List");
}

// A timestamp that many hours from now, negative for the past. Callers add 6 or 12 hours to whole
// days because the tool reads the clock again a little later: 24 * 5 + 12 hours still counts as 5
// days then, while exactly 24 * 5 would already have dropped to 4.
std::string in_hours(int hours) {
  return base::format_ts(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                         std::chrono::hours{hours});
}

TEST(ExpiryCheckTool, RotationsFromTheDaemonAndExpiriesWithinTheWindow) {
  // Deliberately not in the order of expiry, so the sorted answer cannot come from the vault's own
  // order. NONE keeps no expiry date and must not show up in any window.
  auto vault = std::vector<proto::SecretMeta>{
      secret("LATER", SecretKind::ApiKey), secret("CERT", SecretKind::Token),
      secret("CARD", SecretKind::CreditCard), secret("BETA", SecretKind::Token),
      secret("ALPHA", SecretKind::Token), secret("DATE_ONLY", SecretKind::Token),
      secret("NONE", SecretKind::Token), secret("LONG_GONE", SecretKind::Token),
  };
  vault[0].expires_at = in_hours(24 * 30 + 12);   // 30 days: outside the default window
  vault[1].expires_at = in_hours(24 * 5 + 12);    // 5 days
  // A day and a half ago counts as -1: part days are cut toward zero, not rounded down to -2.
  vault[2].expires_at = in_hours(-(24 + 12));     // expired yesterday: -1
  vault[3].expires_at = in_hours(24 * 2 + 12);    // 2 days, same as ALPHA
  // 2 days and 6 hours counts as 2, like BETA's 2 days and 12 hours. ALPHA is ahead both by name
  // and by time, and is expected first although it follows BETA in the vault.
  vault[4].expires_at = in_hours(24 * 2 + 6);
  // Such a secret is left out of the answer; it does not fail the call.
  vault[5].expires_at = "2026-12-31";             // a date alone does not parse
  vault[7].expires_at = in_hours(-(24 * 10 + 12));  // -10
  auto due = std::vector<proto::SecretMeta>{secret("ZED", SecretKind::ApiKey), secret("CERT", SecretKind::Token)};
  // Must not reach the model; the search through the whole answer further down looks for it.
  due[0].notes = "only the owner may see this";

  // The tool makes two requests, and this tells them apart: rotations come from `due`, everything
  // else from `vault`.
  ScriptedDaemon daemon([&](const proto::ipc::Request& r) -> proto::ipc::Outcome {
    if (std::holds_alternative<method::RotationDue>(r.method)) return list_of(due);
    return list_of(vault);
  });
  // The expected JSON of one expiring secret, keys in byte order. Only for secrets whose
  // `expires_at` is set, as it is dereferenced.
  const auto entry = [&](const proto::SecretMeta& s, int days) {
    return R"({"days_remaining":)" + std::to_string(days) + R"(,"expires_at":")" + *s.expires_at + R"(","name":")" +
           s.name + "\"}";
  };
  // Ordered by days remaining: -10, -1, 2, 2, 5. The window has no lower end, so long-expired
  // secrets stay in; LATER, at 30 days, lies beyond the default 14.
  const std::string default_window = "[" + entry(vault[7], -10) + "," + entry(vault[2], -1) + "," +
                                     entry(vault[4], 2) + "," + entry(vault[3], 2) + "," + entry(vault[1], 5) + "]";

  auto r = call_tool(daemon.path(), "secret_expiry_check", "{}");
  ASSERT_TRUE(r) << r.error().message;
  // The order matters: rotations are asked for first, then the whole list. The window goes only
  // into the first request; expiries are filtered from the full list.
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{R"({"method":"rotation_due","within_days":14})", kWholeVault}));
  const Value& shown = *r->find("structuredContent");
  EXPECT_EQ(to_compact(*shown.find("expiring")), default_window);
  // The daemon's order, each in the model's view of it.
  const Array& secrets = *shown.find("secrets")->as_array();
  ASSERT_EQ(secrets.size(), 2u);
  EXPECT_EQ(*secrets[0].find("name"), Value("ZED"));
  EXPECT_EQ(*secrets[1].find("name"), Value("CERT"));
  EXPECT_EQ(to_compact(shown).find("only the owner"), std::string::npos);

  struct Case {
    const char* arguments;
    const char* request;
    // A string, not a literal as in the other members: the entries hold timestamps made at run
    // time.
    std::string expiring;
  };
  // Null and [null] fall back to 14 days. A window of 3 drops CERT at 5 days. With -3 only
  // LONG_GONE remains, since -10 is within it and -1 is not; 0 keeps just the two already expired.
  // The largest signed 64-bit number must not overflow on the way: it brings in LATER as well.
  const Case cases[] = {
      {R"({"within_days":null})", R"({"method":"rotation_due","within_days":14})", default_window},
      {R"([null])", R"({"method":"rotation_due","within_days":14})", default_window},
      {R"({"within_days":3,"name":"ignored"})", R"({"method":"rotation_due","within_days":3})",
       "[" + entry(vault[7], -10) + "," + entry(vault[2], -1) + "," + entry(vault[4], 2) + "," + entry(vault[3], 2) +
           "]"},
      {R"({"within_days":-3})", R"({"method":"rotation_due","within_days":-3})", "[" + entry(vault[7], -10) + "]"},
      {R"([0])", R"({"method":"rotation_due","within_days":0})",
       "[" + entry(vault[7], -10) + "," + entry(vault[2], -1) + "]"},
      {R"({"within_days":9223372036854775807})", R"({"method":"rotation_due","within_days":9223372036854775807})",
       "[" + entry(vault[7], -10) + "," + entry(vault[2], -1) + "," + entry(vault[4], 2) + "," + entry(vault[3], 2) +
           "," + entry(vault[1], 5) + "," + entry(vault[0], 30) + "]"},
  };
  for (const auto& c : cases) {
    ScriptedDaemon d([&](const proto::ipc::Request& req) -> proto::ipc::Outcome {
      // No rotations here, so "secrets" is [] and the entire answer can be compared as one text.
      if (std::holds_alternative<method::RotationDue>(req.method)) return list_of({});
      return list_of(vault);
    });
    auto out = call_tool(d.path(), "secret_expiry_check", c.arguments);
    EXPECT_EQ(structured(out), R"({"expiring":)" + c.expiring + R"(,"secrets":[]})") << c.arguments;
    EXPECT_EQ(d.methods(), (std::vector<std::string>{c.request, kWholeVault})) << c.arguments;
  }
}

TEST(ExpiryCheckTool, RefusedWindowsAndFailuresStopBeforeTheNextRequest) {
  ScriptedDaemon unused([](const proto::ipc::Request&) { return list_of({}); });
  // Nothing is rounded or converted: 2.5, "7" and true are refused, and so is a string given by
  // position. The fourth number is one above the signed 64-bit maximum and must be refused, not
  // wrapped to a negative window.
  for (const char* bad : {R"({"within_days":2.5})", R"({"within_days":"7"})", R"({"within_days":true})",
                          R"({"within_days":9223372036854775808})", R"(["14"])"}) {
    auto r = call_tool(unused.path(), "secret_expiry_check", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, kInvalidParams) << bad;
    // As with names, the refused number is not repeated in the message.
    EXPECT_EQ(r.error().message.find("9223372036854775808"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(unused.methods().empty());

  // The list request would succeed, so the single recorded request shows that the tool stopped at
  // the first failure and gave no half answer.
  ScriptedDaemon refusing([](const proto::ipc::Request& r) -> proto::ipc::Outcome {
    if (std::holds_alternative<method::RotationDue>(r.method)) return proto::ipc::err(ErrorCode::Locked, "vault is locked");
    return list_of({});
  });
  auto r = call_tool(refusing.path(), "secret_expiry_check", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("vault is locked"), std::string::npos) << r.error().message;
  EXPECT_EQ(refusing.methods().size(), 1u);

  // Wrong from the first reply on: the error names RotationDue and no list request follows.
  ScriptedDaemon stray_due([](const proto::ipc::Request&) { return ok(); });
  EXPECT_EQ(structured(call_tool(stray_due.path(), "secret_expiry_check", "{}")),
            "error " + std::to_string(kInternalError) + ": unexpected daemon response for RotationDue");
  EXPECT_EQ(stray_due.methods().size(), 1u);

  // Here the first reply is good and the second is not, so the error has to name List; rotations
  // already received are not returned on their own.
  ScriptedDaemon stray_list([](const proto::ipc::Request& r) -> proto::ipc::Outcome {
    if (std::holds_alternative<method::RotationDue>(r.method)) return list_of({});
    return ok();
  });
  EXPECT_EQ(structured(call_tool(stray_list.path(), "secret_expiry_check", "{}")),
            "error " + std::to_string(kInternalError) + ": unexpected daemon response for List");
}

}  // namespace
}  // namespace tresk::mcp
