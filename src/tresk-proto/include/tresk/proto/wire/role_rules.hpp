#pragma once
// The roles each method admits, with the refusal's fixed text and audit.
//
// Every method with a `role` parameter has exactly one rule here. The
// dispatcher applies it before the method's handler runs: a refused role is
// audited under `denied_action` with outcome "denied" (not audited when the
// action is empty) and answered `forbidden` with `forbidden`. The browser
// methods are the exception: they reach their own handler before any role
// test, and that handler applies their rows together with its peer checks.
//
// What a row cannot say stays with the handler: the refusals that depend on
// a parameter's value (the model role loosening a policy, setting the
// favourite flag, creating a person, applying a merge) use the texts below.

#include <optional>
#include <string>
#include <string_view>

#include "tresk/proto/audit_entry.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::proto::ipc {

// Which of the request's parameters names the secret in the refusal's entry.
enum class RefusalSecret : std::uint8_t { None, Name, Source };

// The destination the refusal's entry carries: `resolve` always goes to the
// environment; `reveal` goes where its purpose says.
enum class RefusalDestination : std::uint8_t { None, Env, RevealPurpose };

struct RoleRule {
  std::string_view method;  // wire name
  RoleSet admitted;
  std::string_view forbidden;
  std::string_view denied_action;  // empty: the refusal is not audited
  RefusalSecret secret = RefusalSecret::None;
  RefusalDestination destination = RefusalDestination::None;
};

// The rule of a method by its wire name; none for the methods without a
// `role` parameter.
std::optional<RoleRule> role_rule(std::string_view method);

// The rule that refuses this request's declared role, if any. A method
// without a role parameter refuses nothing; a role-bearing method that has
// no row refuses every role.
std::optional<RoleRule> role_refusal(const Method& m);

// The secret name and destination of a refusal's audit entry.
std::optional<std::string> refusal_secret_name(const Method& m, const RoleRule& rule);
std::optional<Destination> refusal_destination(const Method& m, const RoleRule& rule);

// The browser autofill methods; a declared `browser` role on any other
// method is refused before the method runs.
constexpr bool is_browser_method(std::string_view method) { return method.starts_with("browser_"); }

// Value-dependent refusals of the model role, applied by the handlers.
inline constexpr std::string_view kPinnedNeedsCliOrUi =
    "changing the favourite flag is permitted only for the Cli or Ui roles";
inline constexpr std::string_view kMcpMayOnlyTighten =
    "the MCP role may only tighten approval policy (always\u2192ask\u2192never), never loosen it \u2014 ask the user to "
    "relax it from the CLI or app";
inline constexpr std::string_view kMcpAclOnlyFirstRule =
    "the MCP role may only set a project ACL on a secret that has none, and cannot clear one \u2014 ask the user to "
    "change it from the CLI or app";
inline constexpr std::string_view kModelCreatesOnlyOrganizations =
    "the model may only create organization parties, not people";
inline constexpr std::string_view kModelWritesNoContactPii = "the model may not write contact PII (email/phone)";
inline constexpr std::string_view kModelMayOnlyPlanMerge =
    "the model may plan a merge (apply=false) but only the CLI or the app may apply one";
inline constexpr std::string_view kModelMergeTouchesConfidential =
    "this merge involves a confidential project; ask the user to review it from the CLI or app";

}  // namespace tresk::proto::ipc
