// Resolves from many tasks at once on several threads: each release is
// audited by exactly one record of the one chain, and when the audit write
// fails no caller gets a value. Resolves that read the vault side by side
// still see every change made meanwhile whole, and once-grants are used
// exactly once.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"
#include "tresk/audit/audit_log.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;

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

// Runs every task at once on four threads; false when some never finished.
bool run_together(std::vector<std::function<asio::awaitable<void>()>> tasks) {
  asio::thread_pool pool(4);
  std::atomic<int> done{0};
  for (auto& task : tasks) {
    asio::co_spawn(
        pool,
        [&done, task = std::move(task)]() -> asio::awaitable<void> {
          co_await task();
          ++done;
        },
        asio::detached);
  }
  return finish(pool, done, static_cast<int>(tasks.size()));
}

// Resolves among updates of the value and changes of the agent policy:
// each answer is one value as some update wrote it (or the policy's
// refusal, for an agent), and each resolve has exactly one entry.
TEST_F(ConcurrentReleaseTest, ResolvesAmongChangesSeeEachChangeWhole) {
  constexpr int kUpdates = 30;
  std::set<std::string> written{"sk-live-123"};
  for (int u = 0; u < kUpdates; ++u) written.insert("sk-update-" + std::to_string(u) + std::string(u * 3, 'x'));
  std::vector<std::string> answers(kResolves);
  std::vector<std::function<asio::awaitable<void>()>> tasks;
  for (int i = 0; i < kResolves; ++i) {
    tasks.push_back([this, i, &answers]() -> asio::awaitable<void> {
      Call c{state_, tresk::ipc::PeerInfo{.pid = static_cast<std::uint32_t>(20000 + i), .exe_path = "/usr/bin/agent"}, {}};
      method::Resolve r;
      r.name = "API";
      r.role = i % 2 == 0 ? CallerRole::Cli : CallerRole::Exec;
      if (r.role == CallerRole::Exec) r.session_id = "s" + std::to_string(i % 8);
      auto out = co_await dispatch(c, std::move(r));
      answers[i] = is_error(out) ? "error: " + std::get<ipc::ErrorOutcome>(out).message
                                 : decoded(std::get<result::Resolved>(std::get<ipc::ResponseBody>(out)).value_b64);
    });
    if (i % 10 != 0) continue;
    const int u = i / 10;
    tasks.push_back([this, u]() -> asio::awaitable<void> {
      Call c{state_, tresk::ipc::PeerInfo{.pid = 1, .exe_path = "/usr/bin/tresk"}, {}};
      method::Update up;
      up.name = "API";
      up.value_b64 = base::base64_encode_secret(bytes("sk-update-" + std::to_string(u) + std::string(u * 3, 'x')));
      auto out = co_await dispatch(c, std::move(up));
      EXPECT_FALSE(is_error(out)) << std::get<ipc::ErrorOutcome>(out).message;
      // Frozen for agents every other time, open again the next.
      const auto mode = u % 2 == 0 ? proto::ApprovalMode::Never : proto::ApprovalMode::Always;
      auto policy = [mode](vault::Vault& v) { return v.set_approval("API", mode); };
      auto set = co_await state_->with_vault_mut(policy);
      EXPECT_TRUE(set) << set.error().message();
    });
  }
  ASSERT_EQ(tasks.size(), static_cast<std::size_t>(kResolves + kUpdates));
  ASSERT_TRUE(run_together(std::move(tasks)));

  int released = 0;
  for (int i = 0; i < kResolves; ++i) {
    if (answers[i].starts_with("error: ")) {
      EXPECT_EQ(i % 2, 1) << "the human's tool was refused: " << answers[i];
      EXPECT_NE(answers[i].find("approval=never"), std::string::npos) << answers[i];
      continue;
    }
    EXPECT_TRUE(written.contains(answers[i])) << "resolve " << i << " got " << answers[i];
    ++released;
  }
  int ok = 0, denied = 0;
  for (const auto& e : audit_entries()) {
    if (e.tool != "resolve") continue;
    (e.outcome == "ok" ? ok : denied) += 1;
  }
  EXPECT_EQ(ok, released);
  EXPECT_EQ(ok + denied, kResolves);
  auto log = audit::AuditLog::open_read_only(dir());
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->verify());
}

// A grant for one use, given before each round of concurrent agent
// resolves of a secret that asks: one resolve of each round gets the value.
TEST_F(ConcurrentReleaseTest, AOnceGrantReleasesExactlyOneOfManyConcurrentResolves) {
  constexpr int kRounds = 3;
  constexpr int kPerRound = 40;
  set_approval("API", proto::ApprovalMode::Ask);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(detail_of(approve("API", std::nullopt, true)), "approval granted");
    std::atomic<int> released{0}, asked{0};
    std::vector<std::function<asio::awaitable<void>()>> tasks;
    for (int i = 0; i < kPerRound; ++i) {
      tasks.push_back([this, i, &released, &asked]() -> asio::awaitable<void> {
        Call c{state_, tresk::ipc::PeerInfo{.pid = static_cast<std::uint32_t>(30000 + i), .exe_path = "/usr/bin/agent"}, {}};
        method::Resolve r;
        r.name = "API";
        r.role = CallerRole::Exec;
        r.session_id = "s" + std::to_string(i % 4);
        auto out = co_await dispatch(c, std::move(r));
        if (!is_error(out)) {
          EXPECT_EQ(decoded(std::get<result::Resolved>(std::get<ipc::ResponseBody>(out)).value_b64), "sk-live-123");
          ++released;
        } else if (std::get<ipc::ErrorOutcome>(out).code == ErrorCode::ApprovalRequired) {
          ++asked;
        }
      });
    }
    ASSERT_TRUE(run_together(std::move(tasks)));
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(asked.load(), kPerRound - 1);
  }
}

}  // namespace
}  // namespace tresk::daemon::testing
