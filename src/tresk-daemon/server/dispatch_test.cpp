#include "tresk/daemon/dispatch.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tresk::daemon {
namespace {

namespace ipc = proto::ipc;

class DispatchTest : public testing::StateTest {
 protected:
  ipc::Outcome call(ipc::Method method) {
    Call c{state_, tresk::ipc::PeerInfo{.pid = 42, .exe_path = "/usr/bin/agent"}};
    return run(dispatch(c, std::move(method)));
  }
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

TEST_F(DispatchTest, BrowserMethodsBypassTheRoleGuard) {
  ipc::method::BrowserTabEvent event;
  event.role = ipc::CallerRole::Cli;
  auto out = call(event);
  ASSERT_TRUE(std::holds_alternative<ipc::ErrorOutcome>(out));
  EXPECT_NE(error_of(out).message, "the browser role is only permitted on the browser autofill methods");
  EXPECT_TRUE(run(state().audit_tail(10)).empty());
}

}  // namespace
}  // namespace tresk::daemon
