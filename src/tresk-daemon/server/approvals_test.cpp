/*
 * Drives approvals from the first refused resolve or explicit request, through the human's
 * decision, to the grant that lets a later resolve pass. Requests go through the dispatcher, so
 * the role refusals and their audit entries are checked together with the handlers' own answers.
 * The fixture starts each test with an open vault and one secret, "API", in `Ask` mode; requests,
 * grants and the audit log then build up in the state, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;
using proto::ApprovalMode;

class ApprovalsTest : public HandlerTest {
 protected:
  // The order counts: the vault must be open to take the secret, and the secret must exist before
  // its mode is set. The mode is set explicitly because a newly added secret resolves without a
  // grant, as "OPEN" does further down.
  void SetUp() override {
    unlock_new_vault();
    add_secret("API", "v");
    set_approval("API", ApprovalMode::Ask);
  }
  std::vector<ipc::PendingApprovalInfo> pending(CallerRole role = CallerRole::Cli) {
    method::PendingApprovals p;
    p.role = role;
    return ok_as<result::PendingApprovals>(call(p)).requests;
  }
  // With no `ttl` the field stays unset, which leaves the lifetime to the handler's default.
  ipc::Outcome decide(std::string id, bool yes, std::optional<std::uint64_t> ttl = std::nullopt, bool once = false,
                      CallerRole role = CallerRole::Cli) {
    method::ApprovalDecide d;
    d.request_id = std::move(id);
    d.approve = yes;
    d.ttl_secs = ttl;
    d.once = once;
    d.role = role;
    return call(std::move(d));
  }
  std::vector<ipc::GrantInfo> grants(CallerRole role, std::optional<std::string> session = std::nullopt) {
    method::ListGrants l;
    l.role = role;
    l.session_id = std::move(session);
    return ok_as<result::Grants>(call(l)).grants;
  }
  // Reason and directory are fixed, so repeated calls for one name and session are identical
  // requests.
  ipc::Outcome request_access(std::string name, CallerRole role, std::optional<std::string> session = "s1") {
    method::RequestAccess r;
    r.name = std::move(name);
    r.reason = "deploy";
    r.session_id = std::move(session);
    r.cwd = "/work/app";
    r.role = role;
    return call(std::move(r));
  }
};

TEST_F(ApprovalsTest, ARefusedResolveIsDecidedForItsSession) {
  // The refusal itself files the pending request that the rest of the test decides.
  ASSERT_EQ(error_of(resolve("API", CallerRole::Exec, "s1")).code, ErrorCode::ApprovalRequired);
  auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].session_id, "s1");

  EXPECT_EQ(detail_of(decide(requests[0].id, true)), "approved");
  EXPECT_EQ(last_entry().tool, "grant_approve");
  EXPECT_EQ(last_entry().secret_name, "API");
  EXPECT_TRUE(pending().empty());
  // The id was used up by the first decision, so approving it again finds nothing.
  EXPECT_EQ(error_of(decide(requests[0].id, true)).message,
            "no pending approval with that id (already decided or expired)");

  // Scoped to the session that asked, 900 s by default; only the app sees it without naming the session.
  EXPECT_TRUE(grants(CallerRole::Cli).empty());
  auto all = grants(CallerRole::Ui);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].session_scoped);
  EXPECT_EQ(all[0].expires_in_secs, 900u);
  EXPECT_EQ(grants(CallerRole::Mcp, "s1").size(), 1u);

  EXPECT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  // The grant is bound to s1, so the same secret still needs approval in s2.
  EXPECT_EQ(error_of(resolve("API", CallerRole::Exec, "s2")).code, ErrorCode::ApprovalRequired);
}

TEST_F(ApprovalsTest, ADenialGrantsNothing) {
  ASSERT_TRUE(is_error(resolve("API", CallerRole::Hook, "s1")));
  // Copied out, since the vector returned by `pending` is gone at the end of this line.
  auto id = pending()[0].id;
  EXPECT_EQ(detail_of(decide(id, false)), "denied");
  EXPECT_EQ(last_entry().tool, "grant_deny");
  EXPECT_TRUE(grants(CallerRole::Ui).empty());
  // A denial isn't a grant and leaves nothing behind that would let the next resolve through.
  EXPECT_TRUE(is_error(resolve("API", CallerRole::Hook, "s1")));
}

TEST_F(ApprovalsTest, OnlyTheHumanRolesDecide) {
  ASSERT_TRUE(is_error(resolve("API", CallerRole::Hook, "s1")));
  const auto id = pending()[0].id;
  for (auto role : {CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec}) {
    method::PendingApprovals p;
    p.role = role;
    // Counted before the call because a refused listing must leave no audit entry, unlike the
    // refused decision and approval below.
    const auto before = audit_entries().size();
    EXPECT_EQ(error_of(call(p)).message, "pending_approvals is only permitted for the Cli and Ui roles");
    EXPECT_EQ(audit_entries().size(), before);

    // The id is valid and still pending, so it is the role alone that gets this refused.
    auto refused = decide(id, true, std::nullopt, false, role);
    EXPECT_EQ(error_of(refused).message, "approval decisions are only permitted for the Cli and Ui roles");
    EXPECT_EQ(last_entry().tool, "grant_decide");
    // The role is refused before the request is looked up, so there is no secret name to record
    // yet.
    EXPECT_FALSE(last_entry().secret_name);

    EXPECT_EQ(error_of(approve("API", "s1", false, role)).message,
              "approve is only permitted for the Cli and Ui roles");
    EXPECT_EQ(last_entry().tool, "grant_approve");
    EXPECT_EQ(last_entry().outcome, "denied");
  }
  // Three rounds of refused decisions have not taken the request; it still waits for a human.
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_TRUE(grants(CallerRole::Ui).empty());
}

TEST_F(ApprovalsTest, ApproveDirectlyOnlyForAsk) {
  ASSERT_TRUE(is_error(resolve("API", CallerRole::Hook, "s1")));
  ASSERT_TRUE(is_error(resolve("API", CallerRole::Hook, "s2")));
  // No session and a single use: the grant covers all sessions but runs out after one resolve,
  // hence `remaining_uses` of 1 below.
  EXPECT_EQ(detail_of(approve("API", std::nullopt, true)), "approval granted");
  EXPECT_TRUE(pending().empty());  // every session's request for the secret
  // The CLI names no session and still sees this grant, because it isn't bound to one.
  auto g = grants(CallerRole::Cli);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].remaining_uses, 1u);

  add_secret("OPEN");
  auto always = approve("OPEN", std::nullopt, false);
  EXPECT_EQ(error_of(always).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(always).message,
            "secret approval mode is `always` — it resolves without a grant; nothing to approve");
  EXPECT_EQ(last_entry().outcome, "denied");
  set_approval("OPEN", ApprovalMode::Never);
  EXPECT_NE(error_of(approve("OPEN", std::nullopt, false)).message.find("`never`"), std::string::npos);
  // Must come before the lock below: with the vault locked, the mode can't be read and the answer
  // would be Locked, not NotFound.
  EXPECT_EQ(error_of(approve("NOPE", std::nullopt, false)).code, ErrorCode::NotFound);
  run(state().lock());
  EXPECT_EQ(error_of(approve("API", std::nullopt, false)).code, ErrorCode::Locked);
}

TEST_F(ApprovalsTest, RequestAccessRecordsOneRequest) {
  auto first = request_access("API", CallerRole::Mcp);
  EXPECT_EQ(detail_of(first),
            "access requested — the user must approve it in the Vantrel app or with `tresk approve` before this "
            "secret can be used");
  EXPECT_EQ(last_entry().tool, "access_request");
  // Asking again succeeds but adds no second entry, which is why one request is expected below.
  ASSERT_FALSE(is_error(request_access("API", CallerRole::Mcp)));
  auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].reason, "deploy");
  EXPECT_EQ(requests[0].cwd, "/work/app");
  EXPECT_TRUE(notices_.empty());  // no desktop notice for an explicit request
}

TEST_F(ApprovalsTest, RequestAccessByMode) {
  // Granted without a session, so it also covers the request made under s1 two lines on.
  ASSERT_FALSE(is_error(approve("API", std::nullopt, false)));
  const auto before = audit_entries().size();
  EXPECT_EQ(detail_of(request_access("API", CallerRole::Mcp)), "already approved — a live grant covers this secret");
  // Being told of a live grant is neither audited nor registered as a request.
  EXPECT_EQ(audit_entries().size(), before);
  EXPECT_TRUE(pending().empty());

  add_secret("OPEN");
  EXPECT_EQ(detail_of(request_access("OPEN", CallerRole::Ui)),
            "no approval needed — this secret is already usable; reference it as {{NAME}} and run the command");
  set_approval("OPEN", ApprovalMode::Never);
  auto frozen = request_access("OPEN", CallerRole::Cli);
  EXPECT_EQ(error_of(frozen).code, ErrorCode::Forbidden);
  EXPECT_EQ(last_entry().outcome, "denied");

  // "API" still has its live grant, so the handler would have answered "already approved"; the
  // error shows that the role is checked first.
  auto hook = request_access("API", CallerRole::Hook);
  EXPECT_EQ(error_of(hook).message, "request_access is not permitted for this role");
  EXPECT_EQ(last_entry().tool, "access_request");
}

// Starts from three grants: API for all sessions, API for s1, and OTHER for all sessions. The CLI,
// naming no session, releases the first by name and then OTHER without a name, and a third call
// finds 0. The s1 grant is left for the app, whose scope without a session takes in all of them.
TEST_F(ApprovalsTest, ReleaseGrantsByScope) {
  ASSERT_FALSE(is_error(approve("API", std::nullopt, false)));
  ASSERT_FALSE(is_error(approve("API", "s1", false)));
  add_secret("OTHER");
  set_approval("OTHER", ApprovalMode::Ask);
  ASSERT_FALSE(is_error(approve("OTHER", std::nullopt, false)));

  method::ReleaseGrants r;
  r.role = CallerRole::Cli;
  r.name = "API";
  EXPECT_EQ(detail_of(call(r)), "released 1 grant(s)");  // the session's grant is out of scope
  EXPECT_EQ(last_entry().tool, "release_grants");
  EXPECT_EQ(last_entry().secret_name, "API");
  // With the name cleared the call covers any secret in scope, which now leaves just OTHER.
  r.name.reset();
  EXPECT_EQ(detail_of(call(r)), "released 1 grant(s)");
  EXPECT_EQ(detail_of(call(r)), "released 0 grant(s)");
  EXPECT_EQ(grants(CallerRole::Ui).size(), 1u);
  // Same request, still without session or name; the role alone widens the scope to the session's
  // grant.
  r.role = CallerRole::Ui;
  EXPECT_EQ(detail_of(call(r)), "released 1 grant(s)");

  r.role = CallerRole::Exec;
  EXPECT_EQ(error_of(call(r)).message, "release_grants is not permitted for this role");
  method::ListGrants l;
  l.role = CallerRole::Hook;
  EXPECT_EQ(error_of(call(l)).message, "list_grants is not permitted for this role");
}

TEST_F(ApprovalsTest, DecisionsNeedNoOpenVault) {
  // The request must be filed while the vault is open, since it comes from a refused resolve.
  ASSERT_TRUE(is_error(resolve("API", CallerRole::Hook, "s1")));
  const auto id = pending()[0].id;
  run(state().lock());  // a lock forgets requests and grants
  EXPECT_TRUE(pending().empty());
  // NotFound and not Locked: the decision looks in the state's memory and doesn't ask for the
  // vault, so the lock shows just as a request that is gone.
  EXPECT_EQ(error_of(decide(id, true)).code, ErrorCode::NotFound);
  EXPECT_TRUE(grants(CallerRole::Ui).empty());
}

}  // namespace
}  // namespace tresk::daemon::testing
