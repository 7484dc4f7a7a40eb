// Every method of the render, reveal-request, policy, sub-field and metadata
// handlers, sent with each role: refused roles get their fixed text (and
// their audit entry), admitted ones get past the role test.

#include <functional>

#include "server/methods_test_support.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;
using ipc::RoleSet;
using enum CallerRole;

// One row of the role table: how to build a request for any role, who is let through, and what the
// others get. The texts are compared whole, so a reworded refusal has to be changed here too.
struct RoleCase {
  std::string_view method;
  std::function<ipc::Method(CallerRole)> make;
  RoleSet admitted;  // empty: the method has no role
  std::string_view refusal;
  std::string_view denied_action;  // empty: not audited
};

// Makes a builder for requests of type T that can be called once for each role. Every call starts
// from a fresh T, so nothing carries over from one role to the next.
template <class T>
std::function<ipc::Method(CallerRole)> with_name(std::function<void(T&)> fill = {}) {
  return [fill](CallerRole role) {
    T p;
    // Some methods have no name or no role. The requires tests drop the assignment at compile time
    // for those, so one helper serves every request type in the table.
    if constexpr (requires { p.name; }) p.name = "KEY";
    if constexpr (requires { p.role; }) p.role = role;
    // Runs last, so a row can override the defaults: add_with_fields replaces KEY with NEW. A row
    // without a fill passes an empty std::function, which has to be skipped because calling it
    // would throw.
    if (fill) fill(p);
    return ipc::Method(std::move(p));
  };
}

// The rows supply just enough fields to reach the role test. Admitted requests may still fail
// afterwards, as with render_template and its nonexistent paths.
std::vector<RoleCase> cases() {
  const RoleSet cli_ui{Cli, Ui};
  const RoleSet cli_mcp_ui{Cli, Mcp, Ui};
  return {
      {"capture", with_name<m::Capture>([](auto& p) { p.value_b64 = base::SecretString("dg=="); }), {Cli, Exec},
       "capture is only for the Exec and Cli roles", ""},
      {"render_template",
       with_name<m::RenderTemplate>([](auto& p) {
         p.template_path = "/nonexistent/t";
         p.dest_path = "/nonexistent/d";
       }),
       {Cli, Mcp}, "render_template is only for the Mcp and Cli roles", ""},
      {"taint_check", with_name<m::TaintCheck>([](auto& p) { p.path = "/x"; }), {}, "", ""},
      {"request_reveal", with_name<m::RequestReveal>(), cli_mcp_ui, "request_reveal is not permitted for this role",
       "reveal_request"},
      {"pending_reveal_requests", with_name<m::PendingRevealRequests>(), cli_ui,
       "pending_reveal_requests is Cli/Ui only", ""},
      {"reveal_request_dismiss", with_name<m::RevealRequestDismiss>(), cli_ui, "reveal_request_dismiss is Cli/Ui only",
       ""},
      {"secret_set_never_reveal", with_name<m::SecretSetNeverReveal>(), cli_ui,
       "secret_set_never_reveal is only permitted for the Cli and Ui roles", "secret_set_never_reveal"},
      {"secret_set_approval", with_name<m::SecretSetApproval>([](auto& p) { p.mode = proto::ApprovalMode::Never; }),
       cli_mcp_ui, "secret_set_approval is not permitted for the Hook or Exec roles", "secret_set_approval"},
      {"secret_set_acl", with_name<m::SecretSetAcl>([](auto& p) { p.allowed_paths = {"/w"}; }), cli_mcp_ui,
       "secret_set_acl is not permitted for the Hook or Exec roles", "secret_set_acl"},
      {"set_rotation", with_name<m::SetRotation>(), {}, "", ""},
      {"rotation_due", with_name<m::RotationDue>(), {}, "", ""},
      {"secret_set_field",
       with_name<m::SecretSetField>([](auto& p) {
         p.field = "f";
         p.value_b64 = base::SecretString("dg==");
       }),
       cli_ui, "secret_set_field is only permitted for the Cli or Ui role", "secret_set_field"},
      {"secret_merge_field",
       with_name<m::SecretMergeField>([](auto& p) {
         // This request names its secrets as source and target. A refusal is expected to be
         // audited under the source, which is why that is KEY; OTHER comes from the fixture.
         p.source = "KEY";
         p.target = "OTHER";
         p.field = "f";
       }),
       cli_ui, "secret_merge_field is only permitted for the Cli or Ui role", "secret_merge_field"},
      {"secret_retype", with_name<m::SecretRetype>(), cli_ui, "secret_retype is only permitted for the Cli or Ui role",
       "secret_retype"},
      {"secret_remove_field", with_name<m::SecretRemoveField>([](auto& p) { p.field = "f"; }), cli_ui,
       "secret_remove_field is only permitted for the Cli or Ui role", "secret_remove_field"},
      {"secret_edit_field", with_name<m::SecretEditField>([](auto& p) { p.field = "f"; }), cli_mcp_ui,
       "secret_edit_field is not permitted for the Hook or Exec roles", "secret_edit_field"},
      {"secret_reorder_fields", with_name<m::SecretReorderFields>(), cli_ui,
       "secret_reorder_fields is only permitted for the Cli or Ui role", "secret_reorder_fields"},
      {"add_with_fields",
       with_name<m::AddWithFields>([](auto& p) {
         p.name = "NEW";
         p.value_b64 = base::SecretString("dg==");
       }),
       {}, "", ""},
      {"add_field_with_value",
       with_name<m::AddFieldWithValue>([](auto& p) {
         p.field = "f";
         p.value_b64 = base::SecretString("dg==");
       }),
       {}, "", ""},
      {"update_metadata", with_name<m::UpdateMetadata>(), cli_mcp_ui,
       "update_metadata is not permitted for the Hook or Exec roles", "update_metadata"},
      {"secret_set_inventory", with_name<m::SecretSetInventory>(), cli_mcp_ui,
       "secret_set_inventory is not permitted for the Hook or Exec roles", "secret_set_inventory"},
      {"update_basics", with_name<m::UpdateBasics>(), {}, "", ""},
      {"secret_history_list", with_name<m::SecretHistoryList>(), cli_ui,
       "secret_history_list is permitted only for the Cli or Ui roles", "secret_history_list"},
      {"secret_history_restore", with_name<m::SecretHistoryRestore>(), cli_ui,
       "restoring a previous value is permitted only for the Cli or Ui roles", "rotate"},
      {"secret_duplicate", with_name<m::SecretDuplicate>([](auto& p) { p.new_name = "COPY"; }), cli_ui,
       "secret_duplicate is permitted only for the Cli or Ui roles", "secret_duplicate"},
  };
}

// One vault serves all rows and roles of the test, so admitted requests can change what later ones
// find. If Cli has already created COPY, Ui is told that the name exists, and that still counts as
// getting past the role test.
class MethodRolesTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("KEY");
    add_secret("OTHER");
  }
};

TEST_F(MethodRolesTest, EachRoleIsRefusedOrAdmittedAsItsMethodSays) {
  for (const RoleCase& c : cases()) {
    // Lists the roles by hand, so a new role has to be added here to be covered.
    for (CallerRole role : {Cli, Mcp, Hook, Exec, Ui}) {
      SCOPED_TRACE(std::string(c.method) + " as " + std::string(base::json::enum_name(role)));
      ipc::Method method = c.make(role);
      // Ties the row's text to the request it really builds; a row with the wrong type would
      // otherwise test another method under this name.
      ASSERT_EQ(ipc::method_name(method), c.method);
      const bool has_role = ipc::declared_role(method).has_value();
      // An empty admitted set has to mean a request without a role, and the reverse. Otherwise a
      // forgotten set would pass as open to everyone.
      ASSERT_EQ(has_role, !c.admitted.empty());
      // The count stops at 1000 entries. The log has to stay below that for the whole test, or a
      // new entry would no longer raise the number.
      const std::size_t before = audit_log(1000).size();
      auto out = call(std::move(method));
      auto after = audit_log(1000);
      if (!has_role || c.admitted.contains(role)) {
        // Fails just when both the code and the text are those of the role refusal. Any other
        // error is accepted, even a Forbidden with another text, since it arose past the role
        // test.
        EXPECT_FALSE(is_error(out) && error_of(out).code == ErrorCode::Forbidden &&
                     error_of(out).message == c.refusal)
            << error_of(out).message;
        continue;
      }
      EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
      EXPECT_EQ(error_of(out).message, c.refusal);
      // Rows without an action expect the log to stay exactly as long as it was; the others expect
      // one new entry, and it must be the newest.
      if (c.denied_action.empty()) {
        EXPECT_EQ(after.size(), before);
      } else {
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().tool, c.denied_action);
        EXPECT_EQ(after.back().outcome, "denied");
        // Holds for each audited row because those requests all carry KEY, either as name or as
        // source. The row that uses NEW has no role and does not get here.
        EXPECT_EQ(after.back().secret_name, "KEY");
      }
    }
  }
}

// Where the shared role table already holds a rule for one of these
// methods, it must say what the handler does.
TEST(MethodRoles, AgreeWithTheSharedRoleTable) {
  for (const RoleCase& c : cases()) {
    auto rule = ipc::role_rule(c.method);
    // A method the shared table does not list is passed over, so this test finds contradictions,
    // not gaps.
    if (!rule) continue;
    SCOPED_TRACE(std::string(c.method));
    // Who is admitted, the text and the audited action must all agree; the same rows are checked
    // against the handlers above, which links table and handlers.
    EXPECT_EQ(rule->admitted, c.admitted);
    EXPECT_EQ(rule->forbidden, c.refusal);
    EXPECT_EQ(rule->denied_action, c.denied_action);
  }
}

}  // namespace
}  // namespace tresk::daemon::testing
