#pragma once
// The roles each method admits, with the refusal's fixed text.
//
// The dispatcher answers a refused role with `forbidden` and `forbidden`
// below; when `denied_action` is set it first audits the refusal under that
// action with outcome "denied". Methods without a `role` parameter admit
// every caller and have no rule here; so do the role-bearing methods whose
// rule belongs to the dispatcher's own tables (`has_role_rule` is false).

#include <optional>
#include <string_view>

#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::proto::ipc {

struct RoleRule {
  std::string_view method;  // wire name
  RoleSet admitted;
  std::string_view forbidden;
  std::string_view denied_action;  // empty: the refusal is not audited
};

// The rule of a method by its wire name.
std::optional<RoleRule> role_rule(std::string_view method);

// The rule that refuses this request's declared role, if any. A method
// without a role parameter, or without a rule here, refuses nothing.
std::optional<RoleRule> role_refusal(const Method& m);

// The browser autofill methods; a declared `browser` role on any other
// method is refused before the method runs.
constexpr bool is_browser_method(std::string_view method) { return method.starts_with("browser_"); }

// Value-dependent refusals of the model role.
inline constexpr std::string_view kPinnedNeedsCliOrUi =
    "changing the favourite flag is permitted only for the Cli or Ui roles";
inline constexpr std::string_view kMcpMayOnlyTighten =
    "the MCP role may only tighten approval policy (always\u2192ask\u2192never), never loosen it \u2014 ask the user to "
    "relax it from the CLI or app";
inline constexpr std::string_view kModelCreatesOnlyOrganizations =
    "the model may only create organization parties, not people";
inline constexpr std::string_view kModelWritesNoContactPii = "the model may not write contact PII (email/phone)";

}  // namespace tresk::proto::ipc
