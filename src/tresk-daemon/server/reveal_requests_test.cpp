// Reveal requests through the dispatcher.

#include "server/methods_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;

// Drives requests through the dispatcher against an unlocked vault holding S0 to S5, one secret
// more than may have an open request at once, so the limit can be hit without repeating a name.
class RevealRequestTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    for (int i = 0; i < 6; ++i) add_secret("S" + std::to_string(i));
  }
  ipc::Outcome request(std::string name, CallerRole role = CallerRole::Mcp, std::string reason = "check it") {
    m::RequestReveal p;
    p.name = std::move(name);
    p.reason = std::move(reason);
    p.role = role;
    return call(std::move(p));
  }
  // Goes through the list method rather than the state, so the role must be one the dispatcher
  // admits; body expects a successful answer.
  std::vector<ipc::PendingRevealInfo> pending(CallerRole role = CallerRole::Ui) {
    m::PendingRevealRequests p;
    p.role = role;
    return body<ipc::result::PendingRevealRequests>(call(p)).requests;
  }
};

TEST_F(RevealRequestTest, CreatedListedAndDismissed) {
  auto out = request("S0");
  EXPECT_EQ(body<ipc::result::Ok>(out).detail, "reveal prompt opened in the Vantrel app");
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "Vantrel \u2014 reveal requested|Claude asked to show S0. Open Vantrel to reveal it."});
  // A second request for the same secret keeps the open one.
  request("S0", CallerRole::Cli, "other reason");
  auto open = pending(CallerRole::Cli);
  // Two requests were sent but one entry remains, and it carries the first reason: the repeat does
  // not overwrite it. The notice and the audit entry, however, are produced once per request,
  // hence two of each below.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].name, "S0");
  EXPECT_EQ(open[0].reason, "check it");
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"reveal_request/S0/ok", "reveal_request/S0/ok"}));

  m::RevealRequestDismiss dismiss;
  dismiss.request_id = open[0].id;
  dismiss.role = CallerRole::Ui;
  EXPECT_EQ(body<ipc::result::Ok>(call(dismiss)).detail, "dismissed");
  EXPECT_TRUE(pending().empty());
  // An unknown id is dismissed all the same.
  EXPECT_EQ(body<ipc::result::Ok>(call(dismiss)).detail, "dismissed");
}

TEST_F(RevealRequestTest, AtMostFiveOpenAndALapsedOneNoLongerCounts) {
  // S0 to S4 take the five places; S5 is then the first to be turned away.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(is_error(request("S" + std::to_string(i))));
  auto sixth = request("S5");
  EXPECT_EQ(error_of(sixth).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(sixth).message,
            "too many pending reveal requests \u2014 ask the user to handle the open ones first");
  EXPECT_EQ(audit_lines().back(), "reveal_request/S5/denied");

  // The fixture's clock is moved, so nothing really waits. All five requests have lapsed by then,
  // which empties the list and lets S5 in as the only open one.
  clock().advance(std::chrono::seconds(61));
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(is_error(request("S5")));
  EXPECT_EQ(pending().size(), 1u);
}

TEST_F(RevealRequestTest, Refusals) {
  set_never_reveal("S1");
  auto protected_out = request("S1");
  EXPECT_EQ(error_of(protected_out).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(protected_out).message, "this secret is view-protected (never_reveal) and cannot be displayed");
  EXPECT_EQ(error_of(request("NOPE")).code, ErrorCode::NotFound);
  // S0 exists and is not protected, so this refusal comes from the role alone, with the
  // dispatcher's text instead of the handler's.
  auto hook = request("S0", CallerRole::Hook);
  EXPECT_EQ(error_of(hook).message, "request_reveal is not permitted for this role");
  // Refusals by role and protection are audited, an unknown name is not.
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"reveal_request/S1/denied", "reveal_request/S0/denied"}));
  EXPECT_TRUE(notices().empty());

  m::PendingRevealRequests list;
  list.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(list)).message, "pending_reveal_requests is Cli/Ui only");
  m::RevealRequestDismiss dismiss;
  dismiss.role = CallerRole::Exec;
  EXPECT_EQ(error_of(call(dismiss)).message, "reveal_request_dismiss is Cli/Ui only");
  // Still the two entries from above: a role refusal of the list or dismiss method leaves no trace
  // in the log, unlike one of request_reveal.
  EXPECT_EQ(audit_lines().size(), 2u);

  run(state().lock());
  // The request must read the secret's never_reveal flag and therefore fails once the vault is
  // locked.
  EXPECT_EQ(error_of(request("S0")).code, ErrorCode::Locked);
  // The list needs no open vault.
  EXPECT_TRUE(pending().empty());
}

TEST_F(RevealRequestTest, AMissingNoticeProgramChangesNothing) {
  // Without the program no notice can be shown, yet the request must succeed and stay listed,
  // since the user can still find it there.
  std::filesystem::remove(bin() / "notify-send");
  EXPECT_FALSE(is_error(request("S0")));
  EXPECT_EQ(pending().size(), 1u);
}

}  // namespace
}  // namespace tresk::daemon::testing
