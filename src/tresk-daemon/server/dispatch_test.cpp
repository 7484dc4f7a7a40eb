/*
 * Checks which requests the dispatcher refuses by role, with what message, and what each refusal
 * leaves in the audit log. Requests are built in memory and passed straight to dispatch with a
 * fixed peer, so no socket or frame is involved. One test walks the whole method variant against
 * the six roles and compares the results with the role table itself; the others pin exact texts
 * and audit fields for chosen cases.
 */
#include "tresk/daemon/dispatch.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "test_support.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon {
namespace {

namespace ipc = proto::ipc;

class DispatchTest : public testing::StateTest {
 protected:
  // Builds a fresh Call over the fixture's state for each request, so audit entries add up across
  // calls within a test. The pid and path given here are the ones the audit assertions expect
  // back.
  ipc::Outcome call(ipc::Method method) {
    Call c{state_, tresk::ipc::PeerInfo{.pid = 42, .exe_path = "/usr/bin/agent"}};
    return run(dispatch(c, std::move(method)));
  }
  // std::get throws when the outcome is not an error, so tests that assert the alternative first
  // fail with a clearer report.
  static const ipc::ErrorOutcome& error_of(const ipc::Outcome& o) { return std::get<ipc::ErrorOutcome>(o); }
};

TEST_F(DispatchTest, BrowserRoleIsRefusedOutsideTheBrowserMethodsAndAudited) {
  ipc::method::List list;
  list.role = ipc::CallerRole::Browser;
  auto out = call(list);
  ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
  EXPECT_EQ(error_of(out).code, ipc::ErrorCode::Forbidden);
  EXPECT_EQ(error_of(out).message, "the browser role is only permitted on the browser autofill methods");

  auto entries = run(state().audit_tail(10));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tool, "browser_role");
  EXPECT_EQ(entries[0].outcome, "denied");
  EXPECT_EQ(entries[0].actor, "daemon");
  EXPECT_FALSE(entries[0].secret_name.has_value());
  EXPECT_FALSE(entries[0].destination.has_value());
  EXPECT_EQ(entries[0].peer_pid, 42u);
  EXPECT_EQ(entries[0].peer_exe_path, "/usr/bin/agent");
}

// The role is deliberately a wrong one for this method: dispatch hands browser methods over before
// it looks at the role, so the refusal and its audit entry must come from the browser handler.
TEST_F(DispatchTest, BrowserMethodsBypassTheRoleGuard) {
  ipc::method::BrowserTabEvent event;
  event.role = ipc::CallerRole::Cli;
  auto out = call(event);
  ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
  // The browser handler's own guard answers, not the dispatcher's table.
  EXPECT_EQ(error_of(out).code, ipc::ErrorCode::Forbidden);
  EXPECT_EQ(error_of(out).message, "browser_tab_event is only permitted for the browser role");
  auto entries = run(state().audit_tail(10));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tool, "browser_tab_event");
}

template <std::size_t... I>
ipc::Method method_at(std::size_t i, std::index_sequence<I...>) {
  ipc::Method out;
  ((i == I ? (out.emplace<I>(), 0) : 0), ...);
  return out;
}

ipc::Method method_at(std::size_t i) { return method_at(i, std::make_index_sequence<ipc::kMethodCount>{}); }

// Works on its own copy and returns it. A method without a role field comes back unchanged.
ipc::Method with_role(ipc::Method m, ipc::CallerRole role) {
  std::visit(
      [role](auto& v) {
        if constexpr (requires { v.role; }) v.role = role;
      },
      m);
  return m;
}

// Every method with every role: a refused role is answered and audited as
// its rule says before any handler runs; an admitted one reaches its
// handler, which never answers with the rule's refusal.
TEST_F(DispatchTest, EveryMethodWithEveryRole) {
  constexpr ipc::CallerRole kRoles[] = {ipc::CallerRole::Cli,  ipc::CallerRole::Mcp, ipc::CallerRole::Hook,
                                        ipc::CallerRole::Exec, ipc::CallerRole::Ui,  ipc::CallerRole::Browser};
  for (std::size_t i = 0; i < ipc::kMethodCount; ++i) {
    // The name and the value made by method_at must refer to the same alternative, so both are
    // looked up by the same index.
    const std::string_view name = ipc::method_name_at(i);
    if (ipc::is_browser_method(name)) continue;  // their own handler's guards
    for (ipc::CallerRole role : kRoles) {
      ipc::Method m = with_role(method_at(i), role);
      const bool role_bearing = ipc::declared_role(m).has_value();
      // A method that declares no role would be the same request six times over, so it runs once,
      // under Cli.
      if (!role_bearing && role != ipc::CallerRole::Cli) continue;
      SCOPED_TRACE(std::string(name) + " as " + std::string(ipc::json_enum_names(ipc::CallerRole{})[static_cast<std::size_t>(role)]));
      // The log keeps growing through the loop, so refusals are checked as a difference from this
      // count. The limit of 1000 has to stay above the total number of entries, or the count would
      // stop rising and the before + 1 check would fail.
      const auto before = run(state().audit_tail(1000)).size();
      auto refusal = ipc::role_refusal(m);
      auto out = call(m);
      auto entries = run(state().audit_tail(1000));
      // Handled ahead of the table's refusal because dispatch tests for the browser role first, so
      // its fixed message wins even where the table would refuse too.
      if (role_bearing && role == ipc::CallerRole::Browser) {
        ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
        EXPECT_EQ(error_of(out).message, "the browser role is only permitted on the browser autofill methods");
        continue;
      }
      if (refusal) {
        ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
        EXPECT_EQ(error_of(out).code, ipc::ErrorCode::Forbidden);
        EXPECT_EQ(error_of(out).message, refusal->forbidden);
        // An empty denied_action marks a refusal that is answered but not audited, so the count
        // must not move.
        if (refusal->denied_action.empty()) {
          EXPECT_EQ(entries.size(), before);
        } else {
          ASSERT_EQ(entries.size(), before + 1);
          // The newest entry comes first, so index 0 is the refusal just made.
          EXPECT_EQ(entries[0].tool, refusal->denied_action);
          EXPECT_EQ(entries[0].outcome, "denied");
          EXPECT_EQ(entries[0].secret_name, ipc::refusal_secret_name(m, *refusal));
          EXPECT_EQ(entries[0].destination, ipc::refusal_destination(m, *refusal));
        }
      } else if (auto* e = std::get_if<ipc::ErrorOutcome>(&out); e && e->code == ipc::ErrorCode::Forbidden) {
        // A handler may still answer Forbidden for reasons of its own, such as a parameter's
        // value. What must not appear is the table's text, since the table admitted this role.
        auto rule = ipc::role_rule(name);
        ASSERT_TRUE(!rule || e->message != rule->forbidden) << e->message;
      }
    }
  }
}

TEST_F(DispatchTest, RefusedRoleIsAuditedWithTheSecretAndDestination) {
  ipc::method::Reveal reveal;
  reveal.name = "API_KEY";
  reveal.role = ipc::CallerRole::Cli;
  reveal.purpose = ipc::RevealPurpose::Clipboard;
  auto out = call(reveal);
  ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
  EXPECT_EQ(error_of(out).message, "reveal is only permitted for the UI role");
  auto entries = run(state().audit_tail(10));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tool, "reveal");
  EXPECT_EQ(entries[0].secret_name, "API_KEY");
  // The request names no destination itself; the audited one follows from the clipboard purpose
  // set above.
  EXPECT_EQ(entries[0].destination, proto::Destination(proto::destination::Clipboard{}));
  EXPECT_EQ(entries[0].peer_pid, 42u);

  // Refusals of the approval listings are not audited.
  ipc::method::PendingApprovals pending;
  pending.role = ipc::CallerRole::Mcp;
  out = call(pending);
  EXPECT_EQ(error_of(out).message, "pending_approvals is only permitted for the Cli and Ui roles");
  // Still the single entry from the reveal refusal, so the second refusal added none.
  EXPECT_EQ(run(state().audit_tail(10)).size(), 1u);
}

}  // namespace
}  // namespace tresk::daemon
