// The role rules: who each method admits and how a refusal reads.
#include "tresk/proto/wire/role_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tresk/proto/wire/request.hpp"

namespace tresk::proto::ipc {
namespace {

// Wraps a bare method object in a complete request and sends it through the real reader. The tests
// thus see what a caller's JSON turns into, including the role assumed when none is given, rather
// than structs filled in by hand.
Method read_method(std::string_view method_object) {
  auto r = read_request(std::string(R"({"id":"a","protocol_version":13,"method":)") + std::string(method_object) + "}");
  // EXPECT is used because the fatal ASSERT macros work only in functions returning void. A bad
  // literal is reported with its text, and the test goes on with a default Method.
  EXPECT_TRUE(r) << method_object << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(r->method) : Method{};
}

// Walks the method catalogue and checks both directions: a method with a role parameter must have
// a row, and a method without one must not. kRoleParams and method_name_at() are read with the
// same index, so they must stay in the same order.
TEST(RoleRules, EveryRoleBearingMethodHasExactlyOneRule) {
  std::size_t role_bearing = 0;
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    std::string_view name = method_name_at(i);
    auto rule = role_rule(name);
    if (kRoleParams[i] == RoleParam::None) {
      // A row for such a method would have no effect, because role_refusal() returns before the
      // lookup when no role is declared.
      EXPECT_FALSE(rule) << name << " has no role parameter";
      continue;
    }
    ++role_bearing;
    // Fatal on purpose, since the checks below dereference the rule.
    ASSERT_TRUE(rule) << name << " has no role rule";
    EXPECT_EQ(rule->method, name);
    // An empty set would refuse every role, so the method could not be called at all.
    EXPECT_FALSE(rule->admitted.empty()) << name;
    // A row that admits every role can never refuse, so only the others need a text.
    if (rule->admitted != RoleSet::all()) {
      EXPECT_FALSE(rule->forbidden.empty()) << name;
    }
    // Only the browser methods admit the browser role, apart from the two
    // that admit every role.
    if (!is_browser_method(name) && rule->admitted != RoleSet::all()) {
      // Catches a Browser role slipped into an ordinary row. The exemption is for `list` and
      // `describe`, whose set is all roles.
      EXPECT_FALSE(rule->admitted.contains(CallerRole::Browser)) << name;
    }
  }
  // Pins the total, because the loop alone would not notice a method losing its role parameter and
  // its row together: it would just take the branch for methods without a role.
  EXPECT_EQ(role_bearing, 71u);
  EXPECT_FALSE(role_rule("status"));
  EXPECT_FALSE(role_rule("nope"));
}

// Who may call what, written out once more as the handlers' own tables give
// it, so that a slip in either list shows.
TEST(RoleRules, AdmittedRolesPerMethod) {
  using enum CallerRole;
  const RoleSet cli_ui{Cli, Ui}, cli_mcp_ui{Cli, Mcp, Ui};
  // Must be kept by hand alongside the rule table. Deriving it from kRules would make the
  // comparison below agree with itself.
  const std::vector<std::pair<std::string_view, RoleSet>> expected = {
      {"list", RoleSet::all()}, {"describe", RoleSet::all()}, {"capture", {Cli, Exec}},
      {"resolve", {Cli, Hook, Exec}}, {"scrub_register", {Hook, Exec}}, {"scrub_fetch", {Hook}}, {"reveal", {Ui}},
      {"render_template", {Cli, Mcp}}, {"secret_set_never_reveal", cli_ui}, {"secret_set_approval", cli_mcp_ui},
      {"secret_set_acl", cli_mcp_ui}, {"secret_set_inventory", cli_mcp_ui}, {"secret_set_field", cli_ui},
      {"secret_merge_field", cli_ui}, {"secret_retype", cli_ui}, {"secret_remove_field", cli_ui},
      {"secret_edit_field", cli_mcp_ui}, {"secret_reorder_fields", cli_ui}, {"request_reveal", cli_mcp_ui},
      {"pending_reveal_requests", cli_ui}, {"reveal_request_dismiss", cli_ui}, {"pending_approvals", cli_ui},
      {"approval_decide", cli_ui}, {"approve", cli_ui}, {"request_access", cli_mcp_ui}, {"list_grants", cli_mcp_ui},
      {"release_grants", cli_mcp_ui}, {"update_metadata", cli_mcp_ui}, {"secret_history_list", cli_ui},
      {"secret_history_restore", cli_ui}, {"secret_duplicate", cli_ui}, {"secret_strength_report", cli_ui},
      {"backup_export", cli_ui}, {"backup_import", cli_ui}, {"rotate_passphrase", cli_ui},
      {"pair_init_start", cli_ui}, {"pair_init_finish", cli_ui}, {"pair_accept_start", cli_ui},
      {"pair_accept_finish", cli_ui}, {"sync_status", cli_ui}, {"sync_forget", cli_ui}, {"sync_configure", cli_ui},
      {"sync_now", cli_ui}, {"capabilities", cli_ui}, {"first_run_commit", cli_ui}, {"restash_keychain", cli_ui},
      {"unlock_method_status", cli_ui}, {"try_auto_restash", cli_ui}, {"party_create", cli_mcp_ui},
      {"party_list", cli_mcp_ui}, {"party_describe", cli_mcp_ui}, {"party_update", cli_ui},
      {"project_create", cli_mcp_ui}, {"project_list", cli_mcp_ui}, {"project_describe", cli_mcp_ui},
      {"project_update", cli_ui}, {"space_create", cli_mcp_ui}, {"space_list", cli_mcp_ui},
      {"space_update", cli_ui}, {"space_delete", cli_ui}, {"entity_merge", cli_mcp_ui},
      {"project_delete", cli_ui}, {"party_delete", cli_ui}, {"breach_check", cli_ui},
      {"browser_candidates", {Browser}}, {"browser_fill", {Browser}}, {"browser_save_login", {Browser}},
      {"browser_tab_event", {Browser}}, {"browser_fill_request", {Cli, Mcp}},
      {"browser_pending_requests", {Cli, Ui, Browser}}, {"browser_request_dismiss", {Cli, Ui, Browser}},
  };
  // The loop visits only what is listed here, so a method left out would go unchecked. The count,
  // equal to the one in the catalogue test, closes that gap.
  EXPECT_EQ(expected.size(), 71u);
  for (const auto& [name, roles] : expected) {
    auto rule = role_rule(name);
    ASSERT_TRUE(rule) << name;
    // Compares whole sets, so a role too many fails just as a role too few does.
    EXPECT_TRUE(rule->admitted == roles) << name;
  }
}

// Runs the full refusal path: parse the request, obtain the row, then derive secret and
// destination from both. Each case has to be one that is refused, because without a row there is
// nothing to derive from.
TEST(RoleRules, RefusalEntryNamesTheSecretAndDestination) {
  struct Case {
    std::string method;
    std::optional<std::string> secret;
    std::optional<Destination> destination;
  };
  // The three reveal and resolve cases cover each destination the rules can produce. A `reveal`
  // without a purpose is expected to report Display, and one with purpose "clipboard" reports
  // Clipboard.
  const std::vector<Case> cases = {
      {R"({"method":"resolve","name":"A","role":"mcp"})", "A", destination::Env{}},
      {R"({"method":"reveal","name":"A","role":"cli"})", "A", destination::Display{}},
      {R"({"method":"reveal","name":"A","role":"cli","purpose":"clipboard"})", "A", destination::Clipboard{}},
      {R"({"method":"secret_merge_field","source":"S","target":"T","field":"f","kind":"text","role":"mcp"})", "S",
       std::nullopt},
      {R"({"method":"secret_history_restore","name":"A","index":0,"role":"mcp"})", "A", std::nullopt},
      // Entity, pairing and set-up refusals name no secret.
      {R"({"method":"party_update","id":"i","patch":{},"role":"mcp"})", std::nullopt, std::nullopt},
      {R"({"method":"approval_decide","request_id":"r","approve":true,"role":"mcp"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Method m = read_method(c.method);
    auto refusal = role_refusal(m);
    ASSERT_TRUE(refusal) << c.method;
    // Both sides are optionals, so a missing name and an empty name count as different results.
    EXPECT_EQ(refusal_secret_name(m, *refusal), c.secret) << c.method;
    EXPECT_EQ(refusal_destination(m, *refusal), c.destination) << c.method;
  }
}

// Checks the exact wording and action of refusals, so changing a text in the table means changing
// it here too. The action often differs from the method name: `rotate_passphrase` reports
// `passphrase_rotate`, and `secret_history_restore` reports `rotate`.
TEST(RoleRules, RefusalsByDeclaredRole) {
  struct Case {
    std::string method;
    std::string forbidden;  // "" when admitted
    // An empty action does not by itself mean admitted: `capture` is refused for mcp with a text
    // but no action. The text is what tells the two apart, since each row that can refuse has one.
    std::string action;
  };
  // Only the role is judged here, not the parameter values. That is why `entity_merge` with apply
  // true counts as admitted for mcp, although mcp is meant to get plans only; that limit belongs
  // to the handler. `update_metadata` without a role passes because it reads as mcp, which its row
  // admits.
  const std::vector<Case> cases = {
      {R"({"method":"resolve","name":"A","role":"exec"})", "", ""},
      {R"({"method":"resolve","name":"A","role":"mcp"})", "resolve is only permitted for the Cli, Hook and Exec roles",
       "resolve"},
      {R"({"method":"resolve","name":"A","role":"ui"})", "resolve is only permitted for the Cli, Hook and Exec roles",
       "resolve"},
      // A missing role reads as mcp, never as cli.
      {R"({"method":"scrub_register","session_id":"s","names":[]})",
       "scrub_register is only permitted for the Hook and Exec roles", "scrub_register"},
      {R"({"method":"sync_status"})", "sync_status is permitted only for CLI and UI roles", "sync_status"},
      {R"({"method":"sync_status","role":"cli"})", "", ""},
      {R"({"method":"backup_export","dest":"/b","backup_passphrase":"p"})",
       "backup_export is only permitted for the Cli and Ui roles", "backup_export"},
      {R"({"method":"secret_strength_report"})", "secret_strength_report is only permitted for the Cli or Ui role",
       "secret_strength_report"},
      {R"({"method":"scrub_fetch","session_id":"s","role":"exec"})", "scrub_fetch requires role=hook", "scrub_fetch"},
      {R"({"method":"scrub_fetch","session_id":"s","role":"hook"})", "", ""},
      {R"({"method":"reveal","name":"A","role":"cli"})", "reveal is only permitted for the UI role", "reveal"},
      {R"({"method":"capture","name":"A","value_b64":"dg==","role":"mcp"})", "capture is only for the Exec and Cli roles",
       ""},
      {R"({"method":"secret_merge_field","source":"S","target":"T","field":"f","kind":"text","role":"mcp"})",
       "secret_merge_field is only permitted for the Cli or Ui role", "secret_merge_field"},
      {R"({"method":"secret_edit_field","name":"A","field":"f","new_name":null,"new_kind":null,"role":"mcp"})", "", ""},
      {R"({"method":"update_metadata","name":"A","role":"hook"})",
       "update_metadata is not permitted for the Hook or Exec roles", "update_metadata"},
      {R"({"method":"update_metadata","name":"A"})", "", ""},
      {R"({"method":"request_access","name":"A","reason":"r","role":"exec"})",
       "request_access is not permitted for this role", "access_request"},
      {R"({"method":"approval_decide","request_id":"r","approve":true,"role":"mcp"})",
       "approval decisions are only permitted for the Cli and Ui roles", "grant_decide"},
      {R"({"method":"pair_accept_finish","pair_session":"p","peer_msg_b64":"","sealed_handoff_b64":"","role":"mcp"})",
       "pairing is permitted only for CLI and UI roles", "pair_accept_finish"},
      {R"({"method":"first_run_commit","passphrase":"p","unlock_method":"interactive","role":"browser"})",
       "first_run_commit is permitted only for CLI and UI roles", "first_run_commit"},
      {R"({"method":"project_update","id":"i","patch":{},"role":"mcp"})", "only the CLI or the app may update a project",
       "project_update"},
      {R"({"method":"project_create","draft":{"name":"P"},"role":"mcp"})", "", ""},
      {R"({"method":"list","role":"hook"})", "", ""},
      {R"({"method":"rotate_passphrase","new_passphrase":"p","role":"mcp"})",
       "rotate_passphrase is only permitted for the Cli and Ui roles", "passphrase_rotate"},
      {R"({"method":"secret_history_restore","name":"A","index":0,"role":"hook"})",
       "restoring a previous value is permitted only for the Cli or Ui roles", "rotate"},
      {R"({"method":"pending_reveal_requests","role":"mcp"})", "pending_reveal_requests is Cli/Ui only", ""},
      {R"({"method":"list_grants","role":"exec"})", "list_grants is not permitted for this role", ""},
      {R"({"method":"render_template","template_path":"/t","dest_path":"/d","role":"exec"})",
       "render_template is only for the Mcp and Cli roles", ""},
      {R"({"method":"entity_merge","kind":"party","survivor_id":"a","absorbed_ids":[],"apply":true,"role":"mcp"})", "",
       ""},
      {R"({"method":"space_delete","id":"s","role":"mcp"})", "only the CLI or the app may delete a space",
       "space_delete"},
      // No role parameter: every caller may send it.
      {R"({"method":"unlock","passphrase":"p","role":"mcp"})", "", ""},
  };
  for (const auto& c : cases) {
    auto refusal = role_refusal(read_method(c.method));
    // Maps "no refusal" to an empty string, so admitted and refused cases go through the same
    // comparison.
    EXPECT_EQ(refusal ? std::string(refusal->forbidden) : "", c.forbidden) << c.method;
    EXPECT_EQ(refusal ? std::string(refusal->denied_action) : "", c.action) << c.method;
  }
}

TEST(RoleRules, BrowserMethods) {
  std::size_t browser = 0;
  // Each true result adds one. The whole catalogue is scanned, not just the methods that have a
  // role rule.
  for (std::size_t i = 0; i < kMethodCount; ++i) browser += is_browser_method(method_name_at(i));
  // Not the number of `browser_` rows in the rule table, which is seven, so the two counts should
  // not be tied together.
  EXPECT_EQ(browser, 8u);
  EXPECT_FALSE(is_browser_method("breach_check"));
}

}  // namespace
}  // namespace tresk::proto::ipc

#include "tresk/proto/wire/params.hpp"

namespace tresk::proto::ipc {
namespace {

// Covers strict decoding of base64 parameters, and an error that names the offending parameter so
// a caller can tell which one to correct.
TEST(ByteParameters, DecodeOrNameTheParameter) {
  auto ok = decode_b64_param("value_b64", "c2VjcmV0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_view(*ok), "secret");
  // Empty input is valid and decodes to no bytes; it is not treated as a missing parameter.
  EXPECT_TRUE(decode_b64_param("value_b64", ""));
  // In order: padding that does not belong, a character short, an inner space, a trailing newline,
  // the URL-safe alphabet, and missing padding ("YQ" would have to be "YQ=="). A lenient decoder
  // would let several of these through.
  for (std::string_view bad : {"c2VjcmV0=", "c2VjcmV", "c2Vj cmV0", "c2VjcmV0\n", "_-8=", "YQ"}) {
    auto r = decode_b64_param("peer_msg_b64", bad);
    ASSERT_FALSE(r) << bad;
    // Compares the whole error, code and message. The message holds the parameter's name but not
    // the rejected value.
    EXPECT_EQ(r.error(), err(ErrorCode::BadRequest, "peer_msg_b64 is not valid base64")) << bad;
  }
  // The name is put into the message as given, so a caller can pass a longer phrase where the bare
  // parameter name would be unclear.
  EXPECT_EQ(decode_b64_param("a field value_b64", "!").error().message, "a field value_b64 is not valid base64");
}

}  // namespace
}  // namespace tresk::proto::ipc
