// The role rules: who each method admits and how a refusal reads.
#include "tresk/proto/wire/role_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tresk/proto/wire/request.hpp"

namespace tresk::proto::ipc {
namespace {

Method read_method(std::string_view method_object) {
  auto r = read_request(std::string(R"({"id":"a","protocol_version":13,"method":)") + std::string(method_object) + "}");
  EXPECT_TRUE(r) << method_object << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(r->method) : Method{};
}

TEST(RoleRules, EveryRuleNamesARoleBearingMethod) {
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    std::string_view name = method_name_at(i);
    if (auto rule = role_rule(name)) {
      EXPECT_NE(kRoleParams[i], RoleParam::None) << name;
      EXPECT_FALSE(rule->admitted.empty()) << name;
      EXPECT_TRUE(rule->method == "list" || !rule->forbidden.empty()) << name;
    }
  }
  EXPECT_FALSE(role_rule("status"));
  EXPECT_FALSE(role_rule("nope"));
}

TEST(RoleRules, RefusalsByDeclaredRole) {
  struct Case {
    std::string method;
    std::string forbidden;  // "" when admitted
    std::string action;
  };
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
      // No role parameter: every caller may send it.
      {R"({"method":"unlock","passphrase":"p","role":"mcp"})", "", ""},
  };
  for (const auto& c : cases) {
    auto refusal = role_refusal(read_method(c.method));
    EXPECT_EQ(refusal ? std::string(refusal->forbidden) : "", c.forbidden) << c.method;
    EXPECT_EQ(refusal ? std::string(refusal->denied_action) : "", c.action) << c.method;
  }
}

TEST(RoleRules, BrowserMethods) {
  std::size_t browser = 0;
  for (std::size_t i = 0; i < kMethodCount; ++i) browser += is_browser_method(method_name_at(i));
  EXPECT_EQ(browser, 8u);
  EXPECT_FALSE(is_browser_method("breach_check"));
}

}  // namespace
}  // namespace tresk::proto::ipc

#include "tresk/proto/wire/params.hpp"

namespace tresk::proto::ipc {
namespace {

TEST(ByteParameters, DecodeOrNameTheParameter) {
  auto ok = decode_b64_param("value_b64", "c2VjcmV0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_view(*ok), "secret");
  EXPECT_TRUE(decode_b64_param("value_b64", ""));
  for (std::string_view bad : {"c2VjcmV0=", "c2VjcmV", "c2Vj cmV0", "c2VjcmV0\n", "_-8=", "YQ"}) {
    auto r = decode_b64_param("peer_msg_b64", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), err(ErrorCode::BadRequest, "peer_msg_b64 is not valid base64")) << bad;
  }
  EXPECT_EQ(decode_b64_param("a field value_b64", "!").error().message, "a field value_b64 is not valid base64");
}

}  // namespace
}  // namespace tresk::proto::ipc
