// The audit, grant, reveal, browser fill, render and rotation plan tools
// against a scripted daemon: the exact request each sends (role included),
// what it makes of the reply, and what it refuses before sending anything.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "tresk/base/run.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp {
namespace {

namespace fs = std::filesystem;
namespace ipc = proto::ipc;
namespace result = proto::ipc::result;
using testing::call_tool;
using testing::ScriptedDaemon;
using testing::structured;

// Requests and results are compared as whole strings, so member order counts. A request keeps the
// order of its own fields, with method first, while the members of a result come out sorted by
// name. A field added to a request therefore changes the text expected here even when it is sent
// as null.
TEST(ToolRequests, EachToolSendsItsRequestAndShowsTheReply) {
  struct Case {
    const char* tool;
    const char* arguments;
    // For the two tools that request access and release grants, the message inside Ok matters.
    // Without one the tool shows its own status, "access requested" or "released"; with one, such
    // as "released 1 grant", it shows the daemon's words.
    ipc::ResponseBody reply;
    // Compared with a list of exactly one element, so a tool that sends nothing, or sends a second
    // request, fails its row as well.
    const char* request;
    // Compact text of structuredContent. Null skips the comparison, used where an earlier row for
    // the same tool already pins the long note text.
    const char* shown;
  };
  // This entry and the bare one below differ in their optional members, which are not all written
  // alike when unset: secret_name and destination appear as null, while the three peer members are
  // left out of the object altogether.
  proto::AuditEntry full_entry;
  full_entry.ts = "2026-01-02T03:04:05Z";
  full_entry.tool = "resolve";
  full_entry.secret_name = "API";
  full_entry.destination = proto::destination::CommandPlaceholder{};
  full_entry.actor = "daemon";
  full_entry.outcome = "ok";
  full_entry.peer_pid = 42;
  full_entry.peer_exe_path = "/usr/bin/tresk-exec";
  full_entry.peer_exe_sha256 = "ab";
  proto::AuditEntry bare_entry;
  bare_entry.ts = "2026-01-02T03:04:06Z";
  bare_entry.tool = "lock";
  bare_entry.actor = "daemon";
  bare_entry.outcome = "denied";
  // Arguments may be an object or a positional array: [5000] fills limit, and ["a","b",false]
  // fills template_path, dest_path and gitignore in that order. When left out, limit is sent as
  // 50, offset as 0 and gitignore as true. The rows with "other" and "extra" show that these tools
  // pass over members they do not know, which secret_browser_fill refuses to do.
  const Case cases[] = {
      {"secret_audit_log", "{}", result::Audit{{full_entry, bare_entry}}, R"({"method":"audit","limit":50,"offset":0})",
       R"({"entries":[{"actor":"daemon","destination":{"kind":"command_placeholder"},"outcome":"ok",)"
       R"("peer_exe_path":"/usr/bin/tresk-exec","peer_exe_sha256":"ab","peer_pid":42,"secret_name":"API",)"
       R"("tool":"resolve","ts":"2026-01-02T03:04:05Z"},{"actor":"daemon","destination":null,"outcome":"denied",)"
       R"("secret_name":null,"tool":"lock","ts":"2026-01-02T03:04:06Z"}]})"},
      // No bound of our own: the daemon caps the page.
      {"secret_audit_log", "[5000]", result::Audit{}, R"({"method":"audit","limit":5000,"offset":0})",
       R"({"entries":[]})"},
      {"secret_audit_log", R"({"limit":0,"other":1})", result::Audit{}, R"({"method":"audit","limit":0,"offset":0})",
       R"({"entries":[]})"},
      {"secret_request_access", R"({"name":"API","reason":"deploy"})", result::Ok{},
       R"({"method":"request_access","name":"API","reason":"deploy","session_id":null,"cwd":null,"role":"mcp"})",
       R"({"name":"API","status":"access requested"})"},
      {"secret_request_access", R"(["API",""])", result::Ok{"a live grant already covers API"},
       R"({"method":"request_access","name":"API","reason":"","session_id":null,"cwd":null,"role":"mcp"})",
       R"({"name":"API","status":"a live grant already covers API"})"},
      {"secret_list_grants", R"("anything")",
       result::Grants{{{"API", true, 300, 2}, {"DB", false, 60, std::nullopt}}},
       R"({"method":"list_grants","session_id":null,"role":"mcp"})",
       R"({"grants":[{"expires_in_secs":300,"name":"API","remaining_uses":2},)"
       R"({"expires_in_secs":60,"name":"DB","remaining_uses":null}]})"},
      {"secret_release_grants", R"({"name":null})", result::Ok{},
       R"({"method":"release_grants","name":null,"session_id":null,"role":"mcp"})", R"({"status":"released"})"},
      {"secret_release_grants", R"({"name":"API"})", result::Ok{"released 1 grant"},
       R"({"method":"release_grants","name":"API","session_id":null,"role":"mcp"})",
       R"({"status":"released 1 grant"})"},
      {"secret_reveal_to_user", R"({"reason":"check","name":"API","extra":true})", result::Ok{},
       R"({"method":"request_reveal","name":"API","reason":"check","role":"mcp"})",
       R"({"name":"API","note":"A reveal prompt was requested in the Vantrel app. The user must pass Touch ID to )"
       R"(view it; the value never enters this conversation.","requested":true})"},
      {"secret_browser_fill", R"({"tab_id":-1,"name":"LOGIN"})", result::BrowserFillRequested{"req-1"},
       R"({"method":"browser_fill_request","name":"LOGIN","tab_id":-1,"reason":null,"role":"mcp"})",
       R"({"name":"LOGIN","note":"The human now sees a Vantrel banner on that tab and approves the fill with )"
       R"(Touch ID. You will not receive the value. Once the fields are filled, click the site's sign-in button )"
       R"(with the computer tool. Reading that tab's page content, console or network log is blocked for a while )"
       R"(after the fill.","request_id":"req-1","requested":true,"tab_id":-1})"},
      {"secret_browser_fill", R"({"name":"LOGIN","reason":"sign in"})", result::BrowserFillRequested{"req-2"},
       R"({"method":"browser_fill_request","name":"LOGIN","tab_id":null,"reason":"sign in","role":"mcp"})",
       nullptr},
      {"secret_render_template", R"({"template_path":"t/.env.tpl","dest_path":".env"})",
       result::Rendered{"/w/.env", {"API", "DB"}, true},
       R"({"method":"render_template","template_path":"t/.env.tpl","dest_path":".env","gitignore":true,)"
       R"("session_id":null,"role":"mcp"})",
       R"({"dest_path":"/w/.env","gitignored":true,"note":"The rendered file is registered as protected — )"
       R"(Read/Edit/Grep on it are blocked. Point your tool at the path; don't read its contents.","rendered":true,)"
       R"("secrets_used":["API","DB"]})"},
      {"secret_render_template", R"(["a","b",false])", result::Rendered{"/w/b", {}, false},
       R"({"method":"render_template","template_path":"a","dest_path":"b","gitignore":false,"session_id":null,)"
       R"("role":"mcp"})",
       nullptr},
  };
  for (const auto& c : cases) {
    // A new daemon for each row keeps methods() down to the requests of this one call. The handler
    // holds c by reference, which is fine because the daemon is destroyed at the end of the same
    // iteration.
    ScriptedDaemon daemon([&](const ipc::Request&) { return ipc::Outcome(c.reply); });
    const ToolResult r = call_tool(daemon.path(), c.tool, c.arguments);
    // Checked before the ASSERT on the result, so that a wrong request is still reported when the
    // tool call itself failed.
    EXPECT_EQ(daemon.methods(), std::vector<std::string>{c.request}) << c.tool << " " << c.arguments;
    ASSERT_TRUE(r) << c.tool << " " << c.arguments << ": " << r.error().message;
    if (c.shown != nullptr) {
      EXPECT_EQ(structured(r), c.shown) << c.tool << " " << c.arguments;
    }
    // The text block is the same object, pretty-printed.
    EXPECT_EQ(*r->find("content")->as_array()->at(0).find("text"), Value(to_pretty(*r->find("structuredContent"))));
  }
}

// The listing is written straight from the records: the line must be the
// one the value tree of the redacted records gives, and carry nothing the
// model may not see.
TEST(ToolRequests, ListingIsTheRedactedTreeWrittenOnce) {
  // Fills both what the model may see and what it may not. The quotes and the newline in purpose
  // make the direct writer escape text, where a plain copy of the bytes would give broken JSON.
  proto::SecretMeta shown;
  shown.name = "STRIPE";
  shown.created_at = "2026-01-02T03:04:05Z";
  shown.purpose = "payments \"live\"\n";
  shown.notes = "private notes";
  shown.tags = {"prod"};
  shown.inventory.provider = "stripe";
  shown.inventory.client = "Acme Corp";
  shown.inventory.owner = "owner@example.com";
  shown.inventory.dashboard_url = "https://dash.example.com";
  shown.inventory.links = {{"runbook", "https://wiki.example.com"}};
  shown.fields = {{"username", proto::FieldKind::Text, std::nullopt, 0}};
  proto::SecretMeta hidden_inventory;
  hidden_inventory.name = "DB";
  hidden_inventory.inventory.client = "Acme Corp";
  // Longer than the room the writer sets aside for each secret.
  proto::SecretMeta long_purpose;
  long_purpose.name = "LONG";
  // 5000 ASCII characters and then one outside ASCII, so the writer has to grow its room and must
  // still get the text right after doing so.
  long_purpose.purpose = std::string(5000, 'p') + "\u00e9";
  // The daemon replies with this listing and the expected tree below is built from it too, so both
  // sides start from the same records in the same order.
  const result::List listing{{shown, hidden_inventory, long_purpose}};

  ScriptedDaemon daemon([&](const ipc::Request&) { return ipc::Outcome(ipc::ResponseBody(listing)); });
  const ToolResult r = call_tool(daemon.path(), "secret_list", R"({"cwd":"/w","env":"prod"})");
  ASSERT_TRUE(r) << r.error().message;
  // env travels inside filter while cwd stays at the top level. Filters that were not given are
  // still sent, as null, and project_only is sent as false.
  EXPECT_EQ(daemon.methods(),
            std::vector<std::string>{R"({"method":"list","role":"mcp","scope":null,"cwd":"/w","project_only":false,)"
                                     R"("filter":{"provider":null,"project":null,"client":null,"env":"prod",)"
                                     R"("tier":null}})"});
  Array tree;
  for (const auto& m : listing.secrets) tree.push_back(to_value(m.redacted_for_model()));
  // The slow way to the same result: redact each record, turn it into a value, wrap the array as
  // secrets and let content_json build the content from the tree. Any difference in escaping,
  // member order or omitted members between this and the direct writer shows up in the comparison
  // below.
  const Value expected = content_json(Value::object({{"secrets", Value(std::move(tree))}}));
  // The whole reply line is compared, not just structuredContent, so the text block is covered as
  // well. Both lines use the id 1, which leaves the result as the one thing that can differ.
  const std::string line = success_line(Value(1), *r).joined();
  EXPECT_EQ(line, success_line(Value(1), expected));
  // The equality above can't prove that redaction works, because its expected side goes through
  // redacted_for_model too: a field that method stopped dropping would appear on both sides. These
  // fragments of the notes, client, owner, dashboard address and link are therefore searched for
  // directly.
  for (const char* hidden : {"private notes", "Acme", "owner@", "dash.example", "wiki.example", "runbook"}) {
    EXPECT_EQ(line.find(hidden), std::string::npos) << hidden;
  }
  // The second secret's inventory held only a client: no member at all.
  EXPECT_NE(structured(r).find(R"("name":"DB","never_reveal")"), std::string::npos) << structured(r);
}

// The messages name the kind of the refused value and what was expected, but not the value itself,
// since an argument may hold a secret typed in the wrong place. The texts are compared in full, so
// a message that started to quote its input would fail.
TEST(ToolRequests, RefusedArgumentsSendNothingAndNeverQuoteTheValue) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // "Invalid value" means the right kind but out of range, "invalid type" the wrong kind. For
  // tab_id, 9223372036854775808 is one more than the largest i64 and so an invalid value, while
  // 1.5 is an invalid type. Null is not the same as absent for a field with a default: limit and
  // gitignore may be left out but not be null.
  const Case cases[] = {
      {"secret_audit_log", R"({"limit":-1})", "invalid value: integer, expected u64"},
      {"secret_audit_log", R"({"limit":2.5})", "invalid type: floating point, expected u64"},
      {"secret_audit_log", R"({"limit":"10"})", "invalid type: string, expected u64"},
      {"secret_audit_log", R"({"limit":null})", "invalid type: null, expected u64"},
      {"secret_audit_log", R"("sk_live_123")", "invalid type: string, expected struct Args"},
      {"secret_request_access", R"({"name":"API"})", "missing field `reason`"},
      {"secret_request_access", R"({"reason":"r"})", "missing field `name`"},
      {"secret_request_access", R"({"name":"API","reason":null})", "invalid type: null, expected a string"},
      {"secret_request_access", R"({"name":"API","reason":7})", "invalid type: integer, expected a string"},
      {"secret_release_grants", R"({"name":["API"]})", "invalid type: sequence, expected a string"},
      {"secret_release_grants", "true", "invalid type: boolean, expected struct Args"},
      {"secret_reveal_to_user", R"({"name":"API"})", "missing field `reason`"},
      {"secret_reveal_to_user", R"({"name":"p@ss\"word","reason":false})", "invalid type: boolean, expected a string"},
      {"secret_browser_fill", R"({"name":"LOGIN","url":"https://x"})",
       "unknown field `url`, expected one of `name`, `tab_id`, `reason`"},
      {"secret_browser_fill", R"({"name":"LOGIN","tab_id":1.5})", "invalid type: floating point, expected i64"},
      {"secret_browser_fill", R"({"name":"LOGIN","tab_id":"3"})", "invalid type: string, expected i64"},
      {"secret_browser_fill", R"({"name":"LOGIN","tab_id":9223372036854775808})",
       "invalid value: integer, expected i64"},
      {"secret_browser_fill", R"({"tab_id":1})", "missing field `name`"},
      {"secret_render_template", R"({"template_path":"a","dest_path":"b","gitignore":"true"})",
       "invalid type: string, expected a boolean"},
      {"secret_render_template", R"({"template_path":"a","dest_path":"b","gitignore":null})",
       "invalid type: null, expected a boolean"},
      {"secret_render_template", R"({"template_path":"a"})", "missing field `dest_path`"},
      {"secret_rotation_plan", "{}", "missing field `name`"},
      {"secret_rotation_plan", R"({"name":12})", "invalid type: integer, expected a string"},
  };
  // Would answer Ok to anything, so a request that slipped through would be recorded rather than
  // fail for lack of a daemon.
  ScriptedDaemon daemon([](const ipc::Request&) { return ipc::Outcome(ipc::ResponseBody(result::Ok{})); });
  for (const auto& c : cases) {
    const ToolResult r = call_tool(daemon.path(), c.tool, c.arguments);
    // ASSERT rather than EXPECT, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(r) << c.tool << " " << c.arguments;
    EXPECT_EQ(r.error().code, kInvalidParams) << c.tool << " " << c.arguments;
    EXPECT_EQ(r.error().message, c.message) << c.tool << " " << c.arguments;
  }
  // One daemon serves the whole table, so this single check covers every row: a request sent by
  // any of them would still be in the list.
  EXPECT_TRUE(daemon.methods().empty());
}

// Both failures arise after the arguments were accepted, so the code is kInternalError here, not
// the kInvalidParams of the test above.
TEST(ToolRequests, ReplyOfAnotherKindOrADaemonErrorIsTheToolsError) {
  struct Case {
    const char* tool;
    const char* arguments;
    // Expected for a reply of the wrong kind, and ends with the name of the request that was sent.
    // The text for a daemon error does not depend on the tool, so it is written once in the loop.
    const char* message;
  };
  const Case cases[] = {
      {"secret_audit_log", "{}", "unexpected daemon response for Audit"},
      {"secret_request_access", R"({"name":"A","reason":"r"})", "unexpected daemon response for RequestAccess"},
      {"secret_list_grants", "{}", "unexpected daemon response for ListGrants"},
      {"secret_release_grants", "{}", "unexpected daemon response for ReleaseGrants"},
      {"secret_reveal_to_user", R"({"name":"A","reason":"r"})", "unexpected daemon response for RequestReveal"},
      {"secret_browser_fill", R"({"name":"A"})", "unexpected daemon response for BrowserFillRequest"},
      {"secret_render_template", R"({"template_path":"a","dest_path":"b"})",
       "unexpected daemon response for RenderTemplate"},
  };
  // Status is what none of them asks for.
  ScriptedDaemon wrong([](const ipc::Request&) { return ipc::Outcome(ipc::ResponseBody(result::Status{})); });
  // Answers with an error in place of a response body. The tool must pass on both the code's name
  // and the message, behind its own "daemon call:" prefix.
  ScriptedDaemon refusing(
      [](const ipc::Request&) { return ipc::Outcome(ipc::err(ipc::ErrorCode::Forbidden, "never for agents")); });
  for (const auto& c : cases) {
    ToolResult r = call_tool(wrong.path(), c.tool, c.arguments);
    ASSERT_FALSE(r) << c.tool;
    EXPECT_EQ(r.error().code, kInternalError);
    EXPECT_EQ(r.error().message, c.message);
    // The same arguments again, this time to the refusing daemon. They have to be valid for the
    // tool, otherwise it would stop at the arguments and neither daemon would be asked.
    r = call_tool(refusing.path(), c.tool, c.arguments);
    ASSERT_FALSE(r) << c.tool;
    EXPECT_EQ(r.error().code, kInternalError);
    EXPECT_EQ(r.error().message, "daemon call: daemon error [Forbidden]: never for agents") << c.tool;
  }
}

TEST(RotationPlan, FourRecipesForAnyNameWithoutTheDaemon) {
  // Nothing listens: the plan needs no daemon.
  const ToolResult r = call_tool("/nonexistent/tresk.sock", "secret_rotation_plan", R"({"name":"STRIPE_KEY"})");
  ASSERT_TRUE(r) << r.error().message;
  const Value& plan = *r->find("structuredContent");
  EXPECT_EQ(*plan.find("name"), Value("STRIPE_KEY"));
  // {{NAME}} is literal text in this explanation and is not replaced by the secret's name. In the
  // commands of the recipes the name is filled in, as in {{STRIPE_KEY}} below.
  EXPECT_EQ(*plan.find("how_it_works"),
            Value("Each command runs through `tresk capture`: the OLD credential authenticates the call via the "
                  "{{NAME}} placeholder, the NEW value is pulled from the command's output and written to the vault "
                  "daemon-side, and both old and new are scrubbed from what you see. The tool result is "
                  "`captured: true` — never the value."));
  EXPECT_EQ(*plan.find("note"),
            Value("These are templates — adapt the command and --json-path to the real provider. After rotating a "
                  "provider key, revoke the old one through that provider. If this secret is approval=ask, the user "
                  "must approve the rotation."));
  const Array& recipes = *plan.find("recipes")->as_array();
  // ASSERT, because the lines below index the array up to 3. The order of the recipes is fixed by
  // those indexes too.
  ASSERT_EQ(recipes.size(), 4u);
  // Comparing the whole object also catches a member added or dropped: this recipe has no "after",
  // while the next one does.
  EXPECT_EQ(to_compact(recipes[0]),
            R"x({"command":"tresk capture STRIPE_KEY -- openssl rand -hex 32","extracts":"the trimmed stdout (the )x"
            R"x(whole random string)","provider":"generic_self_generated","use_when":"A secret you generate yourself )x"
            R"x((session key, signing key, webhook secret) — no external API to call."})x");
  EXPECT_EQ(to_compact(recipes[1]),
            R"x({"after":"Verify the new key works, then: aws iam delete-access-key --access-key-id <OLD_ID>",)x"
            R"x("command":"tresk capture STRIPE_KEY --json-path .AccessKey.SecretAccessKey -- aws iam )x"
            R"x(create-access-key","extracts":".AccessKey.SecretAccessKey from the JSON response",)x"
            R"x("provider":"aws_iam_access_key","use_when":"An AWS IAM secret access key. Creates a NEW key pair; )x"
            R"x(capture the secret, then deactivate the old key."})x");
  // The header is one double-quoted shell word because it contains spaces. A name such as this one
  // needs no quoting and appears bare; the next test covers names that do need it.
  EXPECT_EQ(*recipes[2].find("command"),
            Value("tresk capture STRIPE_KEY --json-path .token -- curl -fsS -X POST -H \"Authorization: Bearer "
                  "{{STRIPE_KEY}}\" https://api.example.com/v1/tokens/rotate"));
  EXPECT_EQ(*recipes[2].find("provider"), Value("json_rotate_endpoint"));
  EXPECT_EQ(*recipes[2].find("extracts"), Value(".token (adjust --json-path to the provider's field name)"));
  EXPECT_EQ(to_compact(recipes[3]),
            R"x({"command":"tresk capture STRIPE_KEY -- your-rotation-tool --emit-new-secret","extracts":"the )x"
            R"x(trimmed whole stdout — omit --json-path","provider":"plain_text_output","use_when":"A command that )x"
            R"x(prints ONLY the new value, no JSON."})x");
}

// Each command, its program swapped for one that prints its arguments, run
// by a real shell: the name arrives as one argument, unchanged, and nothing
// else runs.
TEST(RotationPlan, EveryNameReachesTheCommandAsOneArgument) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("tresk-plan-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Some of the names below contain a touch of this path. The file comes into being only if the
  // shell ran part of a name as a command.
  const fs::path marker = dir / "ran";
  // The names cover word splitting, a command separator, both forms of command substitution, mixed
  // quotes with a backslash and a variable, a leading dash, a newline and a file name pattern.
  for (std::string name : {std::string("PLAIN_NAME"), std::string("has space"), std::string("x; touch ") + marker.string(),
                           std::string("$(touch ") + marker.string() + ")", std::string("`touch ") + marker.string() + "`",
                           std::string("it's \"quoted\" \\ $HOME"), std::string("-n"), std::string("a\nb"),
                           std::string("*")}) {
    const Value plan = handlers::rotation_plan_result(name);
    for (const Value& recipe : *plan.find("recipes")->as_array()) {
      std::string command = *recipe.find("command")->as_string();
      ASSERT_TRUE(command.starts_with("tresk capture "));
      // printf reuses its format until the arguments run out, so each argument ends up on a line
      // of its own. "tresk capture PLAIN_NAME -- openssl rand -hex 32" prints PLAIN_NAME, --,
      // openssl, rand, -hex and 32. The format comes first, so a name like -n is printed as data
      // and not taken as an option.
      command = "printf '%s\\n' " + command.substr(std::string_view("tresk capture ").size());
      auto run = base::run_program_blocking({"/bin/sh", "-c", command}, {.capture_output = true});
      ASSERT_TRUE(run);
      const std::string out(run->out.view());
      // A name split at its space would print "has" and "space" on two lines and fail here. The
      // check is on the start alone, since the rest of the command's arguments follow.
      EXPECT_TRUE(out.starts_with(name + "\n")) << command << "\n" << out;
      if (*recipe.find("provider") == Value("json_rotate_endpoint")) {
        // This recipe uses the name a second time, inside the header. The newlines on both sides
        // show that the header, name included, also arrived as one argument.
        EXPECT_NE(out.find("\nAuthorization: Bearer {{" + name + "}}\n"), std::string::npos) << command << "\n" << out;
      }
    }
    // Looked at after all the recipes for this name have run, since any of them could have created
    // the file.
    EXPECT_FALSE(fs::exists(marker)) << name;
  }
  fs::remove_all(dir);
}

TEST(ArgumentErrors, RefusedValuesAreLeftOut) {
  // The value is cut from after the kind up to the last ", expected". The value in the second row
  // contains that very text, and the row ending in `c` loses `b` for the same reason. Messages
  // that carry no value pass through unchanged, including the field name in "missing field" and
  // the number in "invalid length".
  const std::pair<const char*, const char*> cases[] = {
      {R"(invalid type: string "sk_live_1", expected a boolean)", "invalid type: string, expected a boolean"},
      {R"(invalid type: string "a\"b, expected", expected u64)", "invalid type: string, expected u64"},
      {"invalid type: integer `7`, expected a string", "invalid type: integer, expected a string"},
      {"invalid value: integer `-1`, expected u64", "invalid value: integer, expected u64"},
      {"invalid type: floating point `2.5`, expected u64", "invalid type: floating point, expected u64"},
      {"invalid type: boolean `true`, expected a string", "invalid type: boolean, expected a string"},
      {"invalid type: null, expected a string", "invalid type: null, expected a string"},
      {"invalid type: map, expected a string", "invalid type: map, expected a string"},
      {"unknown variant `qa`, expected one of `dev`, `staging`, `prod`",
       "unknown variant, expected one of `dev`, `staging`, `prod`"},
      {"unknown variant `a`, expected `b`, expected `c`", "unknown variant, expected `c`"},
      {"missing field `name`", "missing field `name`"},
      {"invalid length 3, expected fewer elements in array", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_refused_value(in), out) << in;
}

}  // namespace
}  // namespace tresk::mcp
