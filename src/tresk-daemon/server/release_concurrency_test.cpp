// Resolves from many tasks at once on several threads: each release is
// audited by exactly one record of the one chain, and when the audit write
// fails no caller gets a value.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"
#include "tresk/audit/audit_log.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;

constexpr int kResolves = 300;
constexpr std::string_view kEgress =
    "audit log write failed; refusing to release the secret. Check disk space and permissions on the audit log "
    "directory, then retry.";

class ConcurrentReleaseTest : public HandlerTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("API", "sk-live-123");
    set_approval("API", proto::ApprovalMode::Always);
  }

  // kResolves resolves of API on four threads, every other one by an
  // agent session; gives each answer's value, or its error text.
  std::vector<std::string> resolve_all() {
    std::vector<std::string> answers(kResolves);
    asio::thread_pool pool(4);
    std::atomic<int> done{0};
    for (int i = 0; i < kResolves; ++i) {
      asio::co_spawn(
          pool,
          [this, i, &answers, &done]() -> asio::awaitable<void> {
            Call c{state_, tresk::ipc::PeerInfo{.pid = static_cast<std::uint32_t>(10000 + i), .exe_path = "/usr/bin/agent"}, {}};
            method::Resolve r;
            r.name = "API";
            r.role = i % 2 == 0 ? CallerRole::Cli : CallerRole::Exec;
            if (r.role == CallerRole::Exec) r.session_id = "s" + std::to_string(i % 8);
            auto out = co_await dispatch(c, std::move(r));
            if (is_error(out)) {
              answers[i] = "error: " + std::get<ipc::ErrorOutcome>(out).message;
            } else {
              answers[i] = decoded(std::get<result::Resolved>(std::get<ipc::ResponseBody>(out)).value_b64);
            }
            ++done;
          },
          asio::detached);
    }
    EXPECT_TRUE(finish(pool, done, kResolves)) << "resolves still waiting: " << kResolves - done.load();
    return answers;
  }
};

TEST_F(ConcurrentReleaseTest, EachReleaseHasExactlyOneChainedEntry) {
  const auto answers = resolve_all();
  for (int i = 0; i < kResolves; ++i) EXPECT_EQ(answers[i], "sk-live-123") << "resolve " << i;

  // One "resolve ok" entry per caller, told apart by the peer's pid.
  std::map<std::uint32_t, int> per_peer;
  for (const auto& e : audit_entries()) {
    EXPECT_EQ(e.tool, "resolve");
    EXPECT_EQ(e.outcome, "ok");
    EXPECT_EQ(e.secret_name, "API");
    ASSERT_TRUE(e.peer_pid);
    ++per_peer[*e.peer_pid];
  }
  EXPECT_EQ(per_peer.size(), static_cast<std::size_t>(kResolves));
  for (const auto& [pid, count] : per_peer) EXPECT_EQ(count, 1) << "peer " << pid;

  auto log = audit::AuditLog::open_read_only(dir());
  ASSERT_TRUE(log);
  auto verified = log->verify();
  ASSERT_TRUE(verified) << verified.error().to_string();
  EXPECT_EQ(*verified, static_cast<std::uint64_t>(kResolves));
}

TEST_F(ConcurrentReleaseTest, NoCallerGetsAValueWhenTheAuditWriteFails) {
  std::vector<std::string> answers;
  {
    audit::testing::ScopedFault full_disk(audit::testing::Fault::write);
    answers = resolve_all();
  }
  for (int i = 0; i < kResolves; ++i) EXPECT_EQ(answers[i], "error: " + std::string(kEgress)) << "resolve " << i;
  EXPECT_TRUE(audit_entries().empty());
  // Once the log can be written again, releases go on, chained as before.
  EXPECT_EQ(decoded(ok_as<result::Resolved>(resolve("API", CallerRole::Cli)).value_b64), "sk-live-123");
  auto log = audit::AuditLog::open_read_only(dir());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->verify().value_or(0), 1u);
}

}  // namespace
}  // namespace tresk::daemon::testing
