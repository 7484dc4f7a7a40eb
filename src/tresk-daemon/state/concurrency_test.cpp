// Hundreds of tasks on several worker threads doing mixed operations on one
// state: no update may be lost, nothing may deadlock, and every vault change
// must be on disk once its operation has returned.

#include <atomic>
#include <charconv>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "test_support.hpp"
#include "tresk/base/time.hpp"
#include "tresk/vault/records.hpp"

namespace tresk::daemon {
namespace {

using testing::bytes;
using testing::kPassphrase;
using testing::secret;

// Must stay at 1000 or below, since the final audit check reads a single page and expects one
// entry from each task.
constexpr int kTasks = 256;

// Each task works under its own secret and session names and meets the others at the counter, the
// approval table, the audit log and the vault file. Problems are collected in failures_, because
// the ASSERT macros use a plain return, which a coroutine may not contain.
class ConcurrencyTest : public testing::StateTest {
 protected:
  // Records in the file on disk right now.
  std::size_t records_on_disk() {
    auto text = base::fs::read_file(vault_path());
    // An unreadable or unparsable file counts as 0 records, so a half-written vault shows up as
    // missing adds.
    if (!text) return 0;
    auto file = vault::read_vault_file(*text);
    return file ? file->records.size() : 0;
  }

  asio::awaitable<void> mixed_work(int i) {
    const std::string name = "s" + std::to_string(i);
    const std::string session = "t" + std::to_string(i);
    State& s = state();

    auto add = [name](vault::Vault& v) {
      return v.add(name, vault::SecretKind::Token, std::nullopt, std::nullopt, bytes(name));
    };
    auto added = co_await s.with_vault_mut(add);
    if (!added) fail("add " + name + ": " + added.error().message() + "\n");
    // The number is taken before the file is read. The other way round, an add finishing in
    // between would raise it and be reported missing. With 5 here, the file must hold at least 6
    // records; more is fine, as other tasks go on adding.
    const int adds_returned = ++adds_;
    // Every add that returned before this point is in the file: +1 for "counter".
    if (records_on_disk() < static_cast<std::size_t>(adds_returned) + 1) ++missing_on_disk_;

    // A read-modify-write in one pass: the gate must keep it whole.
    auto bumped = co_await s.with_vault_mut([](vault::Vault& v) -> std::expected<void, vault::VaultError> {
      auto value = v.get_value("counter");
      if (!value) return std::unexpected(value.error());
      // Text that is no number leaves n at 0, which makes the final total fall short.
      int n = 0;
      std::from_chars(reinterpret_cast<const char*>(value->data()),
                      reinterpret_cast<const char*>(value->data() + value->size()), n);
      return v.update("counter", bytes(std::to_string(n + 1)));
    });
    if (!bumped) fail("bump: " + bumped.error().message() + "\n");

    // A single-use grant for this session: the first consume removes it and the second must fail,
    // as no task creates a grant without a session to fall back on.
    co_await s.grant_approval(session, name, 900, true);
    if (!co_await s.consume_approval_grant(session, name)) fail("grant unused " + name + "\n");
    if (co_await s.consume_approval_grant(session, name)) fail("grant reused " + name + "\n");

    // Every session registers "shared" as well, so names leaking between sessions would change the
    // list compared below.
    const std::vector<std::string> names{name, std::string("shared")};
    auto registered = co_await s.scrub_register(session, names, "/work/" + name);
    if (!registered) fail("scrub_register\n");
    if (co_await s.session_cwd(session) != "/work/" + name) fail("cwd " + name + "\n");
    auto taken = co_await s.scrub_session(session);
    if (!taken || taken->names != names) fail("scrub " + name + "\n");

    // Open requests are bounded: with every task at once some find no room.
    auto approval = co_await s.register_pending_approval(name, session, std::nullopt, "why");
    // A full table is an expected answer and only counted. An accepted request is taken at once,
    // which frees its place.
    if (!approval) {
      ++approvals_refused_;
    } else if (!co_await s.take_pending_approval(*approval)) {
      fail("approval " + name + "\n");
    }

    proto::AuditEntry entry{
        .ts = base::now_ts(), .tool = "resolve", .secret_name = name, .actor = "daemon", .outcome = "ok"};
    auto written = co_await s.audit_checked(std::move(entry));
    if (!written) fail("audit " + name + "\n");

    if (!co_await s.touch_and_is_unlocked()) fail("locked\n");
    auto listed = co_await s.with_vault_mut([](vault::Vault& v) { return v.list_metadata(false).size(); });
    // At least "counter" and this task's own secret must be listed.
    if (!listed || *listed < 2) fail("list\n");
  }

  void fail(const std::string& text) {
    std::lock_guard lock(failures_mutex_);
    failures_ += text;
  }

  std::mutex failures_mutex_;
  std::string failures_;
  std::atomic<int> adds_{0};
  std::atomic<int> missing_on_disk_{0};
  std::atomic<int> approvals_refused_{0};
};

TEST_F(ConcurrencyTest, MixedOperationsFromManyTasksOnSeveralThreads) {
  unlock_new_vault();
  add_secret("counter", "0");

  asio::thread_pool pool(4);
  // The tasks hold a reference to this, so it has to outlive them. Each one counts itself only
  // after all its work is over.
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [this, i, &done]() -> asio::awaitable<void> {
          co_await mixed_work(i);
          ++done;
        },
        asio::detached);
  }
  // The checks below read failures_ without its mutex, which needs every task to have ended.
  ASSERT_TRUE(testing::finish(pool, done, kTasks)) << "tasks still waiting: " << kTasks - done.load();
  EXPECT_EQ(failures_, "");
  EXPECT_EQ(missing_on_disk_.load(), 0);
  // A refusal requires kMaxPendingApprovals accepted requests to be open, so at least that many
  // tasks got through and at most the rest were refused.
  EXPECT_LT(approvals_refused_.load(), kTasks - static_cast<int>(kMaxPendingApprovals) + 1);
  EXPECT_TRUE(run(state().list_pending_approvals()).empty());

  // What the file holds, read afresh.
  auto reopened = vault::Vault::open(vault_path(), secret(kPassphrase).bytes());
  ASSERT_TRUE(reopened);
  // The counter began at "0" and each of the 256 tasks added one; two overlapping bumps would
  // leave less than 256.
  EXPECT_EQ(base::as_view(reopened->get_value("counter").value()), std::to_string(kTasks));
  EXPECT_EQ(reopened->list_metadata(false).size(), static_cast<std::size_t>(kTasks) + 1);
  EXPECT_EQ(run(state().audit_tail(1000)).size(), static_cast<std::size_t>(kTasks));
  EXPECT_TRUE(run(state().list_grants_in(true, std::nullopt)).empty());
}

}  // namespace
}  // namespace tresk::daemon
