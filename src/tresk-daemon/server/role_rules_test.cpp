// Every method of the entity, merge, set-up and backup handlers, sent with
// each role a client may declare: the refused ones answer `forbidden` with
// the method's text and leave one "denied" entry; the others get past the
// role test; and the shared role table holds the same rows.

#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;
using ipc::CallerRole;
using ipc::RoleSet;
namespace method = ipc::method;

// What one method is expected to do for every role. Both tests read the same rows, so the running
// dispatcher and the shared role table are held to one set of expectations.
struct Row {
  std::string_view name;
  std::function<ipc::Method(CallerRole)> make;
  RoleSet admitted;
  std::string_view refusal;
  // The audit entry's tool, which need not equal the method name: rotate_passphrase is logged as
  // passphrase_rotate.
  std::string_view action;
};

// Gives a factory that builds a new M for each role. Everything but the role keeps its default, so
// an admitted call may well fail later for other reasons, which the test tolerates. M needs a role
// member and must convert to ipc::Method.
template <class M>
std::function<ipc::Method(CallerRole)> with_role() {
  return [](CallerRole role) {
    M m{};
    m.role = role;
    return ipc::Method{std::move(m)};
  };
}

// Hook and Exec are in neither set, so each row is refused for at least two roles.
constexpr RoleSet kCliUi{CallerRole::Cli, CallerRole::Ui};
constexpr RoleSet kCliMcpUi{CallerRole::Cli, CallerRole::Mcp, CallerRole::Ui};

// The refusal texts differ in wording from method to method and are compared whole, so changing
// one in the role table means changing it here too. The views point at string literals and stay
// valid after the vector is returned.
std::vector<Row> rows() {
  return {
      {"party_create", with_role<method::PartyCreate>(), kCliMcpUi,
       "party_create is not permitted for the Hook or Exec roles", "party_create"},
      {"party_list", with_role<method::PartyList>(), kCliMcpUi,
       "party_list is not permitted for the Hook or Exec roles", "party_list"},
      {"party_describe", with_role<method::PartyDescribe>(), kCliMcpUi,
       "party_describe is not permitted for the Hook or Exec roles", "party_describe"},
      {"party_update", with_role<method::PartyUpdate>(), kCliUi,
       "party_update is permitted only for the Cli or Ui roles", "party_update"},
      {"project_create", with_role<method::ProjectCreate>(), kCliMcpUi,
       "project_create is not permitted for the Hook or Exec roles", "project_create"},
      {"project_list", with_role<method::ProjectList>(), kCliMcpUi,
       "project_list is not permitted for the Hook or Exec roles", "project_list"},
      {"project_describe", with_role<method::ProjectDescribe>(), kCliMcpUi,
       "project_describe is not permitted for the Hook or Exec roles", "project_describe"},
      {"project_update", with_role<method::ProjectUpdate>(), kCliUi, "only the CLI or the app may update a project",
       "project_update"},
      {"space_create", with_role<method::SpaceCreate>(), kCliMcpUi, "space_create is not permitted for that role",
       "space_create"},
      {"space_list", with_role<method::SpaceList>(), kCliMcpUi, "space_list is not permitted for that role",
       "space_list"},
      {"space_update", with_role<method::SpaceUpdate>(), kCliUi, "only the CLI or the app may update a space",
       "space_update"},
      {"space_delete", with_role<method::SpaceDelete>(), kCliUi, "only the CLI or the app may delete a space",
       "space_delete"},
      // With apply false; the model's apply is refused on its own (merge_test).
      {"entity_merge", with_role<method::EntityMerge>(), kCliMcpUi,
       "entity_merge is not permitted for the Hook or Exec roles", "entity_merge"},
      {"project_delete", with_role<method::ProjectDelete>(), kCliUi, "only the CLI or the app may delete a project",
       "project_delete"},
      {"party_delete", with_role<method::PartyDelete>(), kCliUi,
       "party_delete is permitted only for the Cli or Ui roles", "party_delete"},
      {"capabilities", with_role<method::Capabilities>(), kCliUi, "capabilities is permitted only for CLI and UI roles",
       "capabilities"},
      {"first_run_commit", with_role<method::FirstRunCommit>(), kCliUi,
       "first_run_commit is permitted only for CLI and UI roles", "first_run_commit"},
      {"restash_keychain", with_role<method::RestashKeychain>(), kCliUi,
       "restash_keychain is permitted only for CLI and UI roles", "restash_keychain"},
      {"unlock_method_status", with_role<method::UnlockMethodStatus>(), kCliUi,
       "unlock_method_status is permitted only for CLI and UI roles", "unlock_method_status"},
      {"try_auto_restash", with_role<method::TryAutoRestash>(), kCliUi,
       "try_auto_restash is permitted only for CLI and UI roles", "try_auto_restash"},
      {"backup_export", with_role<method::BackupExport>(), kCliUi,
       "backup_export is only permitted for the Cli and Ui roles", "backup_export"},
      {"backup_import", with_role<method::BackupImport>(), kCliUi,
       "backup_import is only permitted for the Cli and Ui roles", "backup_import"},
      {"rotate_passphrase", with_role<method::RotatePassphrase>(), kCliUi,
       "rotate_passphrase is only permitted for the Cli and Ui roles", "passphrase_rotate"},
  };
}

// Has to list every role under test: one left out is checked by neither test. With 23 rows and
// five roles the first test sends 115 requests, of which 60 must be refused: nine rows refuse two
// roles and fourteen refuse three.
constexpr CallerRole kRoles[] = {CallerRole::Cli, CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec, CallerRole::Ui};

class RoleRulesTest : public AdminHandlerTest {};

TEST_F(RoleRulesTest, EveryMethodRefusesExactlyTheRolesItsRuleNames) {
  // Keeps whatever a method resolves through HOME inside the test's temporary directory.
  ScopedEnv home("HOME", tmp_.path().string());
  for (const Row& row : rows()) {
    for (CallerRole role : kRoles) {
      // A fresh unlocked vault for every request: some of them lock it.
      std::filesystem::remove(vault_path());
      // The old vault file must be gone before this, so that unlock_new_vault starts from nothing
      // whatever the previous request did.
      restart();
      unlock_new_vault();
      // Counted after the set-up, so entries written by earlier requests or by the unlocking do
      // not matter; only the growth caused by this one call is checked.
      const auto before = audit_log().size();
      const auto out = call(row.make(role));
      const std::string where = fmt::format("{} as {}", row.name, base::json::enum_name(role));
      // Admitted means past the role test, not successful: success passes, and so does any error
      // other than Forbidden. The is_error check comes first because std::get throws when the
      // outcome holds something else.
      if (row.admitted.contains(role)) {
        if (is_error(out)) {
          EXPECT_NE(std::get<ipc::ErrorOutcome>(out).code, ipc::ErrorCode::Forbidden) << where;
        }
        continue;
      }
      // Asserted rather than expected, as the lines below read the error; a failure here ends the
      // whole test, and the text in where names the method and role.
      ASSERT_TRUE(is_error(out)) << where;
      EXPECT_EQ(error_of(out).code, ipc::ErrorCode::Forbidden) << where;
      EXPECT_EQ(error_of(out).message, row.refusal) << where;
      const auto entries = audit_log();
      // Exactly one more entry also guarantees that back() has something to return.
      ASSERT_EQ(entries.size(), before + 1) << where;
      EXPECT_EQ(entries.back().tool, row.action) << where;
      EXPECT_EQ(entries.back().outcome, "denied") << where;
      EXPECT_FALSE(entries.back().secret_name) << where;
    }
  }
}

// Needs no daemon or vault: it looks each method up in the role table directly, which shows
// whether a mismatch in the test above lies in the table or in how it is applied.
TEST(RoleRuleTable, HasTheRowsOfTheseMethods) {
  for (const Row& row : rows()) {
    const auto rule = ipc::role_rule(row.name);
    ASSERT_TRUE(rule) << row.name;
    // Compared role by role, so a role too many in the table fails just as a missing one does.
    for (CallerRole role : kRoles) EXPECT_EQ(rule->admitted.contains(role), row.admitted.contains(role)) << row.name;
    EXPECT_EQ(rule->forbidden, row.refusal) << row.name;
    EXPECT_EQ(rule->denied_action, row.action) << row.name;
  }
}

}  // namespace
}  // namespace tresk::daemon
