#include "tresk/proto/wire/role_rules.hpp"

#include <array>

namespace tresk::proto::ipc {

namespace {

using enum CallerRole;

constexpr RoleSet kCliUi{Cli, Ui};
constexpr RoleSet kCliMcpUi{Cli, Mcp, Ui};

constexpr std::array kRules = {
    RoleRule{"list", RoleSet::all(), "", ""},
    RoleRule{"capture", {Cli, Exec}, "capture is only for the Exec and Cli roles", ""},
    RoleRule{"resolve", {Cli, Hook, Exec}, "resolve is only permitted for the Cli, Hook and Exec roles", "resolve"},
    RoleRule{"scrub_register", {Hook, Exec}, "scrub_register is only permitted for the Hook and Exec roles",
             "scrub_register"},
    RoleRule{"scrub_fetch", {Hook}, "scrub_fetch requires role=hook", "scrub_fetch"},
    RoleRule{"reveal", {Ui}, "reveal is only permitted for the UI role", "reveal"},
    RoleRule{"secret_set_never_reveal", kCliUi, "secret_set_never_reveal is only permitted for the Cli and Ui roles",
             "secret_set_never_reveal"},
    // `mcp` is admitted only to keep or tighten the policy (kMcpMayOnlyTighten).
    RoleRule{"secret_set_approval", kCliMcpUi, "secret_set_approval is not permitted for the Hook or Exec roles",
             "secret_set_approval"},
    RoleRule{"secret_merge_field", kCliUi, "secret_merge_field is only permitted for the Cli or Ui role",
             "secret_merge_field"},
    RoleRule{"secret_remove_field", kCliUi, "secret_remove_field is only permitted for the Cli or Ui role",
             "secret_remove_field"},
    RoleRule{"secret_edit_field", kCliMcpUi, "secret_edit_field is not permitted for the Hook or Exec roles",
             "secret_edit_field"},
    RoleRule{"request_reveal", kCliMcpUi, "request_reveal is not permitted for this role", "reveal_request"},
    RoleRule{"reveal_request_dismiss", kCliUi, "reveal_request_dismiss is Cli/Ui only", ""},
    RoleRule{"pending_approvals", kCliUi, "pending_approvals is only permitted for the Cli and Ui roles", ""},
    RoleRule{"approval_decide", kCliUi, "approval decisions are only permitted for the Cli and Ui roles",
             "grant_decide"},
    RoleRule{"request_access", kCliMcpUi, "request_access is not permitted for this role", "access_request"},
    RoleRule{"release_grants", kCliMcpUi, "release_grants is not permitted for this role", ""},
    // `mcp` may not set `pinned` (kPinnedNeedsCliOrUi).
    RoleRule{"update_metadata", kCliMcpUi, "update_metadata is not permitted for the Hook or Exec roles",
             "update_metadata"},
    RoleRule{"secret_history_list", kCliUi, "secret_history_list is permitted only for the Cli or Ui roles",
             "secret_history_list"},
    RoleRule{"secret_strength_report", kCliUi, "secret_strength_report is only permitted for the Cli or Ui role",
             "secret_strength_report"},
    RoleRule{"backup_export", kCliUi, "backup_export is only permitted for the Cli and Ui roles", "backup_export"},
    RoleRule{"backup_import", kCliUi, "backup_import is only permitted for the Cli and Ui roles", "backup_import"},
    RoleRule{"pair_init_start", kCliUi, "pairing is permitted only for CLI and UI roles", "pair_init_start"},
    RoleRule{"pair_accept_start", kCliUi, "pairing is permitted only for CLI and UI roles", "pair_accept_start"},
    RoleRule{"pair_accept_finish", kCliUi, "pairing is permitted only for CLI and UI roles", "pair_accept_finish"},
    RoleRule{"sync_status", kCliUi, "sync_status is permitted only for CLI and UI roles", "sync_status"},
    RoleRule{"sync_now", kCliUi, "sync_now is permitted only for CLI and UI roles", "sync_now"},
    RoleRule{"capabilities", kCliUi, "capabilities is permitted only for CLI and UI roles", "capabilities"},
    RoleRule{"first_run_commit", kCliUi, "first_run_commit is permitted only for CLI and UI roles",
             "first_run_commit"},
    RoleRule{"restash_keychain", kCliUi, "restash_keychain is permitted only for CLI and UI roles",
             "restash_keychain"},
    RoleRule{"unlock_method_status", kCliUi, "unlock_method_status is permitted only for CLI and UI roles",
             "unlock_method_status"},
    RoleRule{"try_auto_restash", kCliUi, "try_auto_restash is permitted only for CLI and UI roles",
             "try_auto_restash"},
    // `mcp` may create organizations only, without contact details.
    RoleRule{"party_create", kCliMcpUi, "party_create is not permitted for the Hook or Exec roles", "party_create"},
    RoleRule{"party_list", kCliMcpUi, "party_list is not permitted for the Hook or Exec roles", "party_list"},
    RoleRule{"party_describe", kCliMcpUi, "party_describe is not permitted for the Hook or Exec roles",
             "party_describe"},
    RoleRule{"party_delete", kCliUi, "party_delete is permitted only for the Cli or Ui roles", "party_delete"},
    RoleRule{"project_create", kCliMcpUi, "project_create is not permitted for the Hook or Exec roles",
             "project_create"},
    RoleRule{"project_list", kCliMcpUi, "project_list is not permitted for the Hook or Exec roles", "project_list"},
    RoleRule{"project_describe", kCliMcpUi, "project_describe is not permitted for the Hook or Exec roles",
             "project_describe"},
    RoleRule{"project_update", kCliUi, "only the CLI or the app may update a project", "project_update"},
    RoleRule{"project_delete", kCliUi, "only the CLI or the app may delete a project", "project_delete"},
};

}  // namespace

std::optional<RoleRule> role_rule(std::string_view method) {
  for (const RoleRule& r : kRules) {
    if (r.method == method) return r;
  }
  return std::nullopt;
}

std::optional<RoleRule> role_refusal(const Method& m) {
  std::optional<CallerRole> role = declared_role(m);
  if (!role) return std::nullopt;
  std::optional<RoleRule> rule = role_rule(method_name(m));
  if (!rule || rule->admitted.contains(*role)) return std::nullopt;
  return rule;
}

}  // namespace tresk::proto::ipc
