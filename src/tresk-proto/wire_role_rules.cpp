/*
 * Decides from one constant table which declared caller roles may send a method, and works out
 * what a refusal has to report. role_refusal() takes the role from a decoded request, finds the
 * row by method name through role_rule(), and hands that row back when the role is not in its set.
 * The caller then passes the same request and row to refusal_secret_name() and
 * refusal_destination(), which combine the row's selectors with the request's own fields. No
 * function here changes any state, and rows are returned by value. Passing the table is not the
 * final word, because some limits depend on parameter values that are not looked at here.
 */
#include "tresk/proto/wire/role_rules.hpp"

#include <array>
#include <variant>

namespace tresk::proto::ipc {

namespace {

using enum CallerRole;
using enum RefusalSecret;

// Shared by many rows, so a role added here gains all of those methods at once. To open a single
// method, change that row's set instead.
constexpr RoleSet kCliUi{Cli, Ui};
// Differs from kCliUi by Mcp alone. Moving a row from one constant to the other is therefore
// exactly the decision whether an mcp caller gets as far as the handler. Hook, Exec and Browser
// are in neither set.
constexpr RoleSet kCliMcpUi{Cli, Mcp, Ui};

// The four pairing rows share this text, so the message does not tell which pairing step was
// refused; the action in the row's fourth position does, for example `pair_accept_finish`.
constexpr std::string_view kPairing = "pairing is permitted only for CLI and UI roles";

// One row per role-bearing method, in catalogue order. The `mcp` role is
// admitted to some methods only for some values; the handler refuses the
// rest (see the value-dependent texts in the header).
constexpr std::array kRules = {
    RoleRule{"list", RoleSet::all(), "", ""},
    RoleRule{"capture", {Cli, Exec}, "capture is only for the Exec and Cli roles", ""},
    RoleRule{"resolve", {Cli, Hook, Exec}, "resolve is only permitted for the Cli, Hook and Exec roles", "resolve", Name,
             RefusalDestination::Env},
    RoleRule{"scrub_register", {Hook, Exec}, "scrub_register is only permitted for the Hook and Exec roles",
             "scrub_register"},
    RoleRule{"scrub_fetch", {Hook}, "scrub_fetch requires role=hook", "scrub_fetch"},
    RoleRule{"reveal", {Ui}, "reveal is only permitted for the UI role", "reveal", Name,
             RefusalDestination::RevealPurpose},
    RoleRule{"secret_set_never_reveal", kCliUi, "secret_set_never_reveal is only permitted for the Cli and Ui roles",
             "secret_set_never_reveal", Name},
    // `mcp`: only to keep or tighten the mode.
    RoleRule{"secret_set_approval", kCliMcpUi, "secret_set_approval is not permitted for the Hook or Exec roles",
             "secret_set_approval", Name},
    // `mcp`: only a first rule on a secret that has none.
    RoleRule{"secret_set_acl", kCliMcpUi, "secret_set_acl is not permitted for the Hook or Exec roles",
             "secret_set_acl", Name},
    RoleRule{"secret_set_inventory", kCliMcpUi, "secret_set_inventory is not permitted for the Hook or Exec roles",
             "secret_set_inventory", Name},
    RoleRule{"secret_set_field", kCliUi, "secret_set_field is only permitted for the Cli or Ui role",
             "secret_set_field", Name},
    RoleRule{"secret_merge_field", kCliUi, "secret_merge_field is only permitted for the Cli or Ui role",
             "secret_merge_field", Source},
    RoleRule{"secret_retype", kCliUi, "secret_retype is only permitted for the Cli or Ui role", "secret_retype", Name},
    RoleRule{"secret_remove_field", kCliUi, "secret_remove_field is only permitted for the Cli or Ui role",
             "secret_remove_field", Name},
    RoleRule{"secret_edit_field", kCliMcpUi, "secret_edit_field is not permitted for the Hook or Exec roles",
             "secret_edit_field", Name},
    RoleRule{"secret_reorder_fields", kCliUi, "secret_reorder_fields is only permitted for the Cli or Ui role",
             "secret_reorder_fields", Name},
    RoleRule{"request_reveal", kCliMcpUi, "request_reveal is not permitted for this role", "reveal_request", Name},
    RoleRule{"pending_reveal_requests", kCliUi, "pending_reveal_requests is Cli/Ui only", ""},
    RoleRule{"reveal_request_dismiss", kCliUi, "reveal_request_dismiss is Cli/Ui only", ""},
    RoleRule{"render_template", {Cli, Mcp}, "render_template is only for the Mcp and Cli roles", ""},
    RoleRule{"pending_approvals", kCliUi, "pending_approvals is only permitted for the Cli and Ui roles", ""},
    RoleRule{"approval_decide", kCliUi, "approval decisions are only permitted for the Cli and Ui roles",
             "grant_decide"},
    RoleRule{"approve", kCliUi, "approve is only permitted for the Cli and Ui roles", "grant_approve", Name},
    RoleRule{"request_access", kCliMcpUi, "request_access is not permitted for this role", "access_request", Name},
    RoleRule{"list_grants", kCliMcpUi, "list_grants is not permitted for this role", ""},
    RoleRule{"release_grants", kCliMcpUi, "release_grants is not permitted for this role", ""},
    RoleRule{"describe", RoleSet::all(), "", ""},
    // `mcp`: everything but the favourite flag.
    RoleRule{"update_metadata", kCliMcpUi, "update_metadata is not permitted for the Hook or Exec roles",
             "update_metadata", Name},
    RoleRule{"secret_history_list", kCliUi, "secret_history_list is permitted only for the Cli or Ui roles",
             "secret_history_list", Name},
    RoleRule{"secret_history_restore", kCliUi, "restoring a previous value is permitted only for the Cli or Ui roles",
             "rotate", Name},
    RoleRule{"secret_duplicate", kCliUi, "secret_duplicate is permitted only for the Cli or Ui roles",
             "secret_duplicate", Name},
    RoleRule{"secret_strength_report", kCliUi, "secret_strength_report is only permitted for the Cli or Ui role",
             "secret_strength_report"},
    RoleRule{"backup_export", kCliUi, "backup_export is only permitted for the Cli and Ui roles", "backup_export"},
    RoleRule{"backup_import", kCliUi, "backup_import is only permitted for the Cli and Ui roles", "backup_import"},
    RoleRule{"rotate_passphrase", kCliUi, "rotate_passphrase is only permitted for the Cli and Ui roles",
             "passphrase_rotate"},
    RoleRule{"pair_init_start", kCliUi, kPairing, "pair_init_start"},
    RoleRule{"pair_init_finish", kCliUi, kPairing, "pair_init_finish"},
    RoleRule{"pair_accept_start", kCliUi, kPairing, "pair_accept_start"},
    RoleRule{"pair_accept_finish", kCliUi, kPairing, "pair_accept_finish"},
    RoleRule{"sync_status", kCliUi, "sync_status is permitted only for CLI and UI roles", "sync_status"},
    RoleRule{"sync_forget", kCliUi, "sync_forget is permitted only for CLI and UI roles", "sync_forget"},
    RoleRule{"sync_configure", kCliUi, "sync_configure is permitted only for CLI and UI roles", "sync_configure"},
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
    // `mcp`: organizations only, without contact details.
    RoleRule{"party_create", kCliMcpUi, "party_create is not permitted for the Hook or Exec roles", "party_create"},
    RoleRule{"party_list", kCliMcpUi, "party_list is not permitted for the Hook or Exec roles", "party_list"},
    RoleRule{"party_describe", kCliMcpUi, "party_describe is not permitted for the Hook or Exec roles",
             "party_describe"},
    RoleRule{"party_update", kCliUi, "party_update is permitted only for the Cli or Ui roles", "party_update"},
    RoleRule{"project_create", kCliMcpUi, "project_create is not permitted for the Hook or Exec roles",
             "project_create"},
    RoleRule{"project_list", kCliMcpUi, "project_list is not permitted for the Hook or Exec roles", "project_list"},
    RoleRule{"project_describe", kCliMcpUi, "project_describe is not permitted for the Hook or Exec roles",
             "project_describe"},
    RoleRule{"project_update", kCliUi, "only the CLI or the app may update a project", "project_update"},
    RoleRule{"space_create", kCliMcpUi, "space_create is not permitted for that role", "space_create"},
    RoleRule{"space_list", kCliMcpUi, "space_list is not permitted for that role", "space_list"},
    RoleRule{"space_update", kCliUi, "only the CLI or the app may update a space", "space_update"},
    RoleRule{"space_delete", kCliUi, "only the CLI or the app may delete a space", "space_delete"},
    // `mcp`: plans only (apply false).
    RoleRule{"entity_merge", kCliMcpUi, "entity_merge is not permitted for the Hook or Exec roles", "entity_merge"},
    RoleRule{"project_delete", kCliUi, "only the CLI or the app may delete a project", "project_delete"},
    RoleRule{"party_delete", kCliUi, "party_delete is permitted only for the Cli or Ui roles", "party_delete"},
    RoleRule{"breach_check", kCliUi, "breach_check is only permitted for the Cli or Ui role", "breach_check"},
    // The browser methods: their handler applies these rows after its own
    // peer check of the `browser` role.
    RoleRule{"browser_candidates", {Browser}, "browser_candidates is only permitted for the browser role",
             "browser_candidates"},
    RoleRule{"browser_fill", {Browser}, "browser_fill is only permitted for the browser role", "browser_fill"},
    RoleRule{"browser_save_login", {Browser}, "browser_save is only permitted for the browser role", "browser_save"},
    RoleRule{"browser_tab_event", {Browser}, "browser_tab_event is only permitted for the browser role",
             "browser_tab_event"},
    RoleRule{"browser_fill_request", {Cli, Mcp}, "browser_fill_request is Mcp/Cli only", "browser_fill_request",
             Name},
    RoleRule{"browser_pending_requests", {Cli, Ui, Browser}, "browser_pending is permitted only for Browser, Ui, Cli",
             "browser_pending"},
    RoleRule{"browser_request_dismiss", {Cli, Ui, Browser}, "browser_dismiss is permitted only for Browser, Ui, Cli",
             "browser_dismiss"},
};

// A role-bearing method that has lost its row admits nobody.
constexpr std::string_view kNoRule = "this method admits no role";

}  // namespace

// A row lists the method, the admitted roles, the refusal text and the denied action, then
// optionally which request field names the secret and how the destination is found. An empty
// result means only that the name has no row. Whether that is harmless depends on the method
// having a role parameter, which role_refusal() settles before it calls this.
std::optional<RoleRule> role_rule(std::string_view method) {
  for (const RoleRule& r : kRules) {
    // The match is on the whole wire name, not on the action: `browser_save_login` finds its row,
    // while `browser_save`, the action that row reports, finds none.
    if (r.method == method) return r;
  }
  return std::nullopt;
}

// An empty result means the role check raises no objection; a returned row means refusal and
// carries the text and action to report. For example, `resolve` declared as mcp returns the
// resolve row, because its set is Cli, Hook and Exec, while the same call declared as exec returns
// nothing.
std::optional<RoleRule> role_refusal(const Method& m) {
  std::optional<CallerRole> role = declared_role(m);
  // A method without a declared role is not subject to the table, so it passes here. This must
  // come before the lookup: such methods have no row, and the missing-row branch below would
  // refuse them.
  if (!role) return std::nullopt;
  std::optional<RoleRule> rule = role_rule(method_name(m));
  if (!rule) return RoleRule{method_name(m), {}, kNoRule, ""};
  // Rows admitting all roles, such as `list`, always leave here, which is why they can have an
  // empty refusal text.
  if (rule->admitted.contains(*role)) return std::nullopt;
  return rule;
}

// Gives the name of the secret that a refused request was about, as a copy that does not depend on
// the request's lifetime. The rule should be the one role_refusal() returned for the same request,
// since the row's selector is what picks the field. Rows without a selector, such as
// `party_update`, yield nothing even where the request carries an id.
std::optional<std::string> refusal_secret_name(const Method& m, const RoleRule& rule) {
  return std::visit(
      [&rule](const auto& v) -> std::optional<std::string> {
        // The lambda is instantiated for each alternative of the variant, and many have no `name`.
        // The compile-time test drops this branch for those, as it does for a `name` that does not
        // convert to a string, so a new method type compiles without changes here.
        if constexpr (requires { { v.name } -> std::convertible_to<const std::string&>; }) {
          if (rule.secret == RefusalSecret::Name) return v.name;
        }
        // Needed for `secret_merge_field`, which involves two secrets. With source "S" and target
        // "T" the row selects Source, so the refusal names "S".
        if constexpr (requires { { v.source } -> std::convertible_to<const std::string&>; }) {
          if (rule.secret == RefusalSecret::Source) return v.source;
        }
        // Also reached when the row selects a field that this request type does not have; the
        // refusal then simply names no secret.
        return std::nullopt;
      },
      m);
}

// Tells where the secret would have gone had the call been admitted. For most rows that is
// nowhere; `resolve` gives a fixed answer, and `reveal` depends on the purpose in the request.
std::optional<Destination> refusal_destination(const Method& m, const RoleRule& rule) {
  switch (rule.destination) {
    case RefusalDestination::None:
      return std::nullopt;
    case RefusalDestination::Env:
      return destination::Env{};
    case RefusalDestination::RevealPurpose:
      // get_if yields null when the request is not a Reveal, so the purpose is read only after
      // that test. A clipboard purpose gives Clipboard; any other purpose, or another request
      // type, falls through to Display.
      if (const auto* reveal = std::get_if<method::Reveal>(&m); reveal && reveal->purpose == RevealPurpose::Clipboard) {
        return destination::Clipboard{};
      }
      return destination::Display{};
  }
  // Reached only if the value matches none of the cases above. Leaving out a `default` lets
  // compilers warn when a new enumerator is not handled.
  return std::nullopt;
}

}  // namespace tresk::proto::ipc
