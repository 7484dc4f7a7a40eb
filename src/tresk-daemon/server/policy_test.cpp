// Secret policy methods through the dispatcher.

#include "server/methods_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using proto::ApprovalMode;
using ipc::CallerRole;
using ipc::ErrorCode;

// Each test starts with a new unlocked vault holding one secret, KEY. The helpers send a request
// for KEY under a given role and return the raw outcome, so a test can expect either metadata or
// an error.
class PolicyTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("KEY");
  }
  ipc::Outcome approval(ApprovalMode mode, CallerRole role) {
    m::SecretSetApproval p;
    p.name = "KEY";
    p.mode = mode;
    p.role = role;
    return call(p);
  }
  ipc::Outcome acl(std::vector<std::string> paths, CallerRole role) {
    m::SecretSetAcl p;
    p.name = "KEY";
    p.allowed_paths = std::move(paths);
    p.role = role;
    return call(std::move(p));
  }
};

// Four calls leave three audit lines: the refused model call is logged as denied under the
// method's name, while the unknown secret leaves none.
TEST_F(PolicyTest, NeverRevealIsAuditedAsProtectOrUnprotect) {
  m::SecretSetNeverReveal p;
  p.name = "KEY";
  p.value = true;
  p.role = CallerRole::Cli;
  EXPECT_TRUE(described(call(p)).never_reveal);
  p.value = false;
  p.role = CallerRole::Ui;
  EXPECT_FALSE(described(call(p)).never_reveal);
  p.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(p)).message, "secret_set_never_reveal is only permitted for the Cli and Ui roles");
  p.name = "NOPE";
  p.role = CallerRole::Cli;
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::NotFound);
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"secret_protect/KEY/ok", "secret_unprotect/KEY/ok",
                                                     "secret_set_never_reveal/KEY/denied"}));
}

TEST_F(PolicyTest, TheModelMayOnlyTightenApproval) {
  EXPECT_EQ(described(approval(ApprovalMode::Ask, CallerRole::Mcp)).approval, ApprovalMode::Ask);
  // Repeats the mode already set: equal counts as allowed, and the call is audited like a change.
  EXPECT_EQ(described(approval(ApprovalMode::Ask, CallerRole::Mcp)).approval, ApprovalMode::Ask);
  EXPECT_EQ(described(approval(ApprovalMode::Never, CallerRole::Mcp)).approval, ApprovalMode::Never);
  // The stored mode is never at this point, so going back to ask would loosen it.
  auto loosen = approval(ApprovalMode::Ask, CallerRole::Mcp);
  EXPECT_EQ(error_of(loosen).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(loosen).message,
            "the MCP role may only tighten approval policy (always\u2192ask\u2192never), never loosen it \u2014 ask the "
            "user to relax it from the CLI or app");
  // The refusal must leave the stored mode as it was.
  EXPECT_EQ(meta_of("KEY").approval, ApprovalMode::Never);
  // The command line may loosen, from never straight to always, where the model was just refused.
  EXPECT_EQ(described(approval(ApprovalMode::Always, CallerRole::Cli)).approval, ApprovalMode::Always);
  EXPECT_EQ(error_of(approval(ApprovalMode::Never, CallerRole::Exec)).message,
            "secret_set_approval is not permitted for the Hook or Exec roles");
  // All six calls are logged, the two refusals as denied.
  EXPECT_EQ(audit_lines(),
            (std::vector<std::string>{"secret_set_approval/KEY/ok", "secret_set_approval/KEY/ok",
                                      "secret_set_approval/KEY/ok", "secret_set_approval/KEY/denied",
                                      "secret_set_approval/KEY/ok", "secret_set_approval/KEY/denied"}));
}

TEST_F(PolicyTest, AllowedPathsAreNormalisedSortedAndDeduplicated) {
  // Pins HOME so that ~ and ~/proj expand to known paths.
  base::testing::ScopedEnv home("HOME", "/home/u");
  // Five paths go in and four come out, since /srv/b/ and //srv//b are the same directory once
  // normalised. The result is in text order, not in the order given.
  auto out = acl({"/srv/b/", "~/proj", "/a/./x/../c", "//srv//b", "~"}, CallerRole::Cli);
  EXPECT_EQ(described(out).allowed_paths, (std::vector<std::string>{"/a/c", "/home/u", "/home/u/proj", "/srv/b"}));

  for (std::string bad : {"relative/dir", "", "~alice/x"}) {
    // The valid /ok comes first, which shows that a later bad path still refuses the whole
    // request.
    auto refused = acl({"/ok", bad}, CallerRole::Cli);
    EXPECT_EQ(error_of(refused).code, ErrorCode::BadRequest) << bad;
    EXPECT_EQ(error_of(refused).message, "allowed paths must be absolute directories (or ~-prefixed)");
  }
  // Still the four paths from the first call: none of the refused requests stored its /ok.
  EXPECT_EQ(meta_of("KEY").allowed_paths.size(), 4u);
  // An empty list from a role other than the model clears the restriction.
  EXPECT_TRUE(described(acl({}, CallerRole::Ui)).allowed_paths.empty());
}

TEST_F(PolicyTest, TheModelMaySetOnlyAFirstRule) {
  const std::string kOnce =
      "the MCP role may only set a project ACL on a secret that has none, and cannot clear one \u2014 ask the user to "
      "change it from the CLI or app";
  // KEY has no list yet, so this refusal comes from the empty request alone.
  EXPECT_EQ(error_of(acl({}, CallerRole::Mcp)).message, kOnce);
  EXPECT_EQ(described(acl({"/work/app"}, CallerRole::Mcp)).allowed_paths, std::vector<std::string>{"/work/app"});
  // Here the refusal comes from the list already stored; / would otherwise have opened the secret
  // to every directory.
  EXPECT_EQ(error_of(acl({"/"}, CallerRole::Mcp)).message, kOnce);
  EXPECT_EQ(error_of(acl({}, CallerRole::Mcp)).message, kOnce);
  EXPECT_EQ(meta_of("KEY").allowed_paths, std::vector<std::string>{"/work/app"});
  // The role test comes before any path is looked at.
  EXPECT_EQ(error_of(acl({"relative"}, CallerRole::Hook)).message,
            "secret_set_acl is not permitted for the Hook or Exec roles");
}

// Follows a schedule from being set through being listed to being cleared. NONE never gets one and
// must stay out of both listings.
TEST_F(PolicyTest, RotationSetForAnyCallerAndListedWhenDue) {
  add_secret("LATER");
  add_secret("NONE");
  m::SetRotation set;
  set.name = "KEY";
  set.interval_days = 1;
  auto meta = described(call(set));
  ASSERT_TRUE(meta.rotation);
  set.name = "LATER";
  set.interval_days = 30;
  call(set);

  // A one-day interval set just now is due within the day: below a whole
  // day remains, which counts as 0.
  m::RotationDue due;
  // Counts as 0, so KEY is listed and LATER, with its 30-day interval, is not.
  due.within_days = -5;
  auto rows = body<ipc::result::List>(call(due)).secrets;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "KEY");
  // Wide enough to take in LATER as well; KEY still comes first because it is due sooner.
  due.within_days = 40;
  rows = body<ipc::result::List>(call(due)).secrets;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "KEY");
  EXPECT_EQ(rows[1].name, "LATER");

  set.name = "KEY";
  // The interval is taken out so that the request carries the clear flag alone.
  set.interval_days.reset();
  set.clear = true;
  EXPECT_FALSE(described(call(set)).rotation);
  set.name = "NOPE";
  EXPECT_EQ(error_of(call(set)).code, ErrorCode::NotFound);
  // Three successful changes give three lines; neither listing nor the unknown name adds one.
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"set_rotation/KEY/ok", "set_rotation/LATER/ok",
                                                     "set_rotation/KEY/ok"}));
  // Locked last, since the checks above need an open vault. The listing then reports Locked rather
  // than an empty list.
  run(state().lock());
  EXPECT_EQ(error_of(call(due)).code, ErrorCode::Locked);
}

}  // namespace
}  // namespace tresk::daemon::testing
