/*
 * Takes the daemon state through creating, unlocking, locking and syncing a vault kept in a real
 * file, with a clock the tests move by hand. Most tests run one operation to its end before the
 * next; those about a sync round in progress start operations on a separate pool while a relay
 * holds the round. They pin down what a lock clears, which calls count as activity for the idle
 * lock, and who can reach the vault during a round. A round moves the vault out of the state, so
 * steps that need it wait while other requests go on. A lock in that time is immediate and keeps
 * the round's vault from coming back.
 */
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <asio/detached.hpp>

#include "test_support.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/log.hpp"
#include "tresk/daemon/vault_steps.hpp"

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::kPassphrase;
using testing::secret;

// Every test starts with no vault file; those that need an open vault call `unlock_new_vault()`
// first.
class LifecycleTest : public testing::StateTest {
 protected:
  // Sends an empty step through the changing gate, which refuses it when locked. With an open
  // vault this counts as activity, so call it after any check of the idle time, not before.
  bool is_open() { return run(state().with_vault_mut([](vault::Vault&) {})).has_value(); }

  // The raw file, for comparing before and after an operation. A failed read gives a marker text
  // instead of an error.
  std::string file_bytes() {
    auto text = base::fs::read_file(vault_path());
    return text ? *text : std::string("<unreadable>");
  }
};

// `unlock()` looks for the file before it derives anything and never creates one; only
// `init_or_unlock()` does.
TEST_F(LifecycleTest, UnlockWithoutAVaultFileCreatesNothing) {
  auto r = run(state().unlock(secret(kPassphrase)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UnlockError::no_vault_file());
  EXPECT_EQ(r.error().message(), "no vault at configured path");
  EXPECT_FALSE(std::filesystem::exists(vault_path()));
  EXPECT_FALSE(is_open());
}

TEST_F(LifecycleTest, FirstRunCreatesAndOpensTheVaultThenOpensItAgain) {
  auto created = run(state().init_or_unlock(secret(kPassphrase)));
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(std::filesystem::exists(vault_path()));
  EXPECT_TRUE(is_open());

  // The file now exists, so the creation step is skipped and the vault is simply opened again. The
  // value says whether a vault was made, not whether the call worked.
  auto again = run(state().init_or_unlock(secret(kPassphrase)));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(LifecycleTest, FirstRunIntoAMissingDirectoryChain) {
  // The vault path is fixed when a state is created, so another path needs a state of its own. The
  // log goes in the temporary directory itself, which already exists.
  auto log = audit::AuditLog::open_with(tmp_.path(), true, 0);
  ASSERT_TRUE(log);
  const auto deep = tmp_.path() / "a" / "b" / "vault.tresk";
  auto s = State::create(deep, std::move(*log));
  auto created = run(s->init_or_unlock(secret(kPassphrase)));
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(std::filesystem::is_regular_file(deep));
}

TEST_F(LifecycleTest, FirstRunReportsADirectoryItCannotCreate) {
  auto log = audit::AuditLog::open_with(tmp_.path(), true, 0);
  ASSERT_TRUE(log);
  // A regular file stands where a directory is needed, so creating the chain below it must fail.
  ASSERT_TRUE(base::fs::write_file_atomic(tmp_.path() / "file", std::string_view("x")));
  auto s = State::create(tmp_.path() / "file" / "sub" / "vault.tresk", std::move(*log));
  auto r = run(s->init_or_unlock(secret(kPassphrase)));
  ASSERT_FALSE(r);
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_TRUE(r.error().message().starts_with("creating " + (tmp_.path() / "file" / "sub").string() + ": "))
      << r.error().message();
}

// The existing file makes the creation step return without writing, and the wrong passphrase then
// fails at opening. If creation ran here, the stored secrets would be at stake, hence the byte
// comparison.
TEST_F(LifecycleTest, FirstRunOnAnExistingVaultWithTheWrongPassphraseChangesNothing) {
  unlock_new_vault();
  add_secret("db");
  run(state().lock());
  const std::string before = file_bytes();
  auto r = run(state().init_or_unlock(secret("wrong")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UnlockError::bad_passphrase());
  EXPECT_EQ(file_bytes(), before);
  EXPECT_FALSE(is_open());
}

// The file is opened into a separate object, and the state's vault is replaced only once that
// succeeds. A typing error while unlocked therefore costs nothing.
TEST_F(LifecycleTest, AWrongPassphraseKeepsTheOpenVaultOpen) {
  unlock_new_vault();
  add_secret("db");
  auto r = run(state().unlock(secret("wrong")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bad passphrase");
  auto value = run(state().with_vault_mut([](vault::Vault& v) { return v.get_value("db"); }));
  ASSERT_TRUE(value);
  EXPECT_EQ(base::as_view(*value), "v");
}

// A second unlock swaps the vault and renews the activity time. Unlike a lock, it does not go
// through the step that clears grants, requests and the bearer.
TEST_F(LifecycleTest, ReUnlockRereadsTheFileAndKeepsGrantsAndRequests) {
  unlock_new_vault();
  run(state().grant_approval(std::nullopt, "db", 900, false));
  const std::string approval =
      run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt)).value_or("");
  run(state().set_sync_bearer(secret("bearer")));

  // Another writer's change on disk shows after the re-unlock.
  {
    // A second writer, opened apart from the state. The block ends its life before the unlock
    // below, while the state's own copy still lacks the new entry.
    auto other = vault::Vault::open(vault_path(), secret(kPassphrase).bytes());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->add("from-disk", vault::SecretKind::Token, std::nullopt, std::nullopt, bytes("x")));
  }
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  // Found only if the unlock put a fresh copy in place of the one in memory.
  auto found = run(state().with_vault_mut([](vault::Vault& v) { return v.describe("from-disk"); }));
  EXPECT_TRUE(found);
  EXPECT_TRUE(run(state().consume_approval_grant(std::nullopt, "db")));
  EXPECT_TRUE(run(state().take_pending_approval(approval)).has_value());
  EXPECT_TRUE(run(state().has_sync_bearer()));
}

// Contents that are no vault are a different failure from a bad passphrase: the kind is `Other`,
// the message carries the reason, and the log gets one line.
TEST_F(LifecycleTest, AnUnreadableVaultIsReportedWithItsReason) {
  ASSERT_TRUE(base::fs::write_file_atomic(vault_path(), std::string_view("{\"magic\":\"nope\"}")));
  std::vector<std::string> lines;
  // Lower levels are filtered out so that the count of lines below is exact.
  base::log::set_filter(base::log::Filter::at(base::log::Level::error));
  base::log::testing::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  auto r = run(state().unlock(secret(kPassphrase)));
  // Removed before the first assertion. The sink refers to the local `lines`, and an `ASSERT` that
  // returns early would otherwise leave it installed after that vector is gone.
  base::log::testing::set_sink({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), UnlockError::Kind::Other);
  EXPECT_TRUE(r.error().message().starts_with("vault could not be opened: ")) << r.error().message();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("vault open failed (non-passphrase)"), std::string::npos);
}

// Sets up one item of each kind, locks once, and then checks both sides: what must be gone and
// what must remain.
TEST_F(LifecycleTest, LockForgetsWhatOnlyAnUnlockedVaultHoldsAndKeepsTheRest) {
  unlock_new_vault();
  run(state().grant_approval(std::nullopt, "db", 900, false));
  run(state().register_pending_approval("db", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(run(state().register_pending_reveal("db", "look")));
  run(state().set_sync_bearer(secret("bearer")));
  const std::string token = run(state().purge_token_issue("old", "rec-1", std::nullopt));
  const std::string pairing = run(state().pair_session_register(PairSession{PairInitiator{sync::InitiatorSession::start("apple river tiger lemon quartz bloom", std::nullopt).session}, clock().now()}));
  ASSERT_TRUE(run(state().scrub_register("s1", {"db"}, std::nullopt)));
  // This cache and the browser registry are not among the fields dropped under the state lock.
  // `lock()` clears the cache and tells the registry in steps of their own, after releasing that
  // lock.
  state().breach_cache_store("ABCDE", {{"F00", 3}});
  state().with_browser([](BrowserRegistry& r) {
    r.tabs[3] = Taint{"https://a.test", 4'000'000'000, std::nullopt};
    ASSERT_TRUE(r.request_fill("db", 3, std::nullopt, 1'800'000'000));
  });
  const Instant activity = run(state().last_activity());

  run(state().lock());

  EXPECT_FALSE(is_open());
  EXPECT_TRUE(run(state().list_grants_in(true, std::nullopt)).empty());
  EXPECT_TRUE(run(state().list_pending_approvals()).empty());
  EXPECT_TRUE(run(state().list_pending_reveals()).empty());
  EXPECT_FALSE(run(state().has_sync_bearer()));
  EXPECT_FALSE(state().breach_cache_lookup("ABCDE"));
  // The registry loses its pending fills but keeps what it knows of the tab.
  EXPECT_TRUE(state().with_browser([](BrowserRegistry& r) { return r.pending.empty() && r.tabs.size() == 1; }));
  EXPECT_EQ(run(state().last_activity()), activity);
  // What belongs to sessions and files, not to the open vault, stays.
  EXPECT_TRUE(run(state().purge_token_redeem("old", token)).has_value());
  // The pairing session lives outside the vault, so the id issued before the lock still finds it.
  EXPECT_TRUE(run(state().pair_session_take(pairing)).has_value());
  auto session = run(state().scrub_session("s1"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->names, std::vector<std::string>{"db"});

  // Locking a locked state runs all the same.
  run(state().set_sync_bearer(secret("again")));
  // The bearer was set with no vault open, so `lock()` must not return early just because there is
  // no vault to close.
  run(state().lock());
  EXPECT_FALSE(run(state().has_sync_bearer()));
}

// A status request keeps an open vault open, but while locked it returns before the activity time
// is written.
TEST_F(LifecycleTest, StatusTouchesOnlyAnOpenVault) {
  const Instant start = run(state().last_activity());
  clock().advance(10s);
  EXPECT_FALSE(run(state().touch_and_is_unlocked()));
  EXPECT_EQ(run(state().last_activity()), start);

  unlock_new_vault();
  // Unlocking also counts as activity. Moving the clock again means that the time checked below
  // can only come from the status call.
  clock().advance(10s);
  EXPECT_TRUE(run(state().touch_and_is_unlocked()));
  EXPECT_EQ(run(state().last_activity()), clock().now());
}

// The gate's error tells two cases apart: the vault was locked and the step did not run, or the
// step ran and failed. Only the second renews the activity time.
TEST_F(LifecycleTest, TheVaultGateRunsOnlyWithAnOpenVaultAndTouchesEvenOnFailure) {
  int runs = 0;
  const Instant start = run(state().last_activity());
  clock().advance(5s);
  auto locked = run(state().with_vault_mut([&](vault::Vault&) { ++runs; }));
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is_locked());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(run(state().last_activity()), start);

  unlock_new_vault();
  clock().advance(5s);
  auto missing = run(state().with_vault_mut([](vault::Vault& v) { return v.describe("nope"); }));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_locked());
  EXPECT_EQ(missing.error().message(), "secret not found: nope");
  EXPECT_EQ(run(state().last_activity()), clock().now());
}

// A separate open reads the file afresh, so the value can be there only if the step saved it
// before returning.
TEST_F(LifecycleTest, AChangeIsOnDiskWhenItsStepReturns) {
  unlock_new_vault();
  add_secret("db", "s3cret");
  auto reopened = vault::Vault::open(vault_path(), secret(kPassphrase).bytes());
  ASSERT_TRUE(reopened);
  auto value = reopened->get_value("db");
  ASSERT_TRUE(value);
  EXPECT_EQ(base::as_view(*value), "s3cret");
}

// Through either gate, the one that changes the vault and the one that
// only reads it (with the state lock shared).
TEST_F(LifecycleTest, IdleLockWaitsForTheWholeTimeoutSinceTheLastVaultAccess) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read gate" : "changing gate");
    unlock_new_vault();
    // Zero turns the idle lock off, however long the vault has been idle.
    EXPECT_FALSE(run(state().maybe_auto_lock(0)));
    clock().advance(59s);
    EXPECT_FALSE(run(state().maybe_auto_lock(60)));
    // A request 10 s before the limit postpones the lock by a whole period.
    clock().advance(-9s);
    if (read_only) {
      ASSERT_TRUE(run(state().with_vault_read([](const vault::Vault& v) { return v.list_metadata(false); })));
    } else {
      ASSERT_TRUE(run(state().with_vault_mut([](vault::Vault& v) { return v.list_metadata(false); })));
    }
    EXPECT_EQ(run(state().last_activity()), clock().now());
    // Counted from the unlock, the access came at 50 s. At 109 s the vault has been idle for 59 s
    // and stays open; at 110 s it reaches 60 s and locks, since reaching the limit is enough.
    clock().advance(59s);
    EXPECT_FALSE(run(state().maybe_auto_lock(60)));
    clock().advance(1s);
    EXPECT_TRUE(run(state().maybe_auto_lock(60)));
    EXPECT_FALSE(is_open());
    EXPECT_FALSE(run(state().maybe_auto_lock(60)));  // already locked: nothing to do
    // Nothing to read once locked, and the step is not run.
    bool ran = false;
    auto read = run(state().with_vault_read([&ran](const vault::Vault&) { ran = true; }));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_locked());
    EXPECT_FALSE(ran);
  }
}

// Periodic work such as purging must not count as use, or it would hold the vault open for good.
TEST_F(LifecycleTest, BackgroundStepsDoNotKeepAnIdleVaultOpen) {
  unlock_new_vault();
  const Instant unlocked_at = run(state().last_activity());
  clock().advance(3600s);
  auto purged = run(state().with_vault_background([](vault::Vault& v) { return v.purge_expired(); }));
  ASSERT_TRUE(purged);
  EXPECT_EQ(run(state().last_activity()), unlocked_at);
  EXPECT_TRUE(run(state().maybe_auto_lock(5400)) == false);
  // 3600 + 1800 = 5400 s since the unlock, exactly the limit. Had the purge at 3600 s counted as
  // activity, the idle time would be only 1800 s and the vault would stay open.
  clock().advance(1800s);
  EXPECT_TRUE(run(state().maybe_auto_lock(5400)));
}

// The salt is made on first use and dropped by a lock, so values computed with it can be compared
// only within one unlocked period.
TEST_F(LifecycleTest, TheStrengthSaltLastsUntilTheNextLock) {
  auto salt_now = [&] {
    return run(state().with_vault_and_strength_salt([](vault::Vault&, std::span<const std::uint8_t> salt) {
      // Copied out because the span points into the state's own memory, which the next lock lets
      // go.
      return std::vector<std::uint8_t>(salt.begin(), salt.end());
    }));
  };
  auto locked = salt_now();
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is_locked());

  unlock_new_vault();
  auto first = salt_now();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kStrengthSaltBytes);
  EXPECT_EQ(salt_now().value(), *first);
  run(state().lock());
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  EXPECT_NE(salt_now().value(), *first);
}

// A relay that answers nothing.
class DeadRelay : public SyncTransport {
 public:
  // Lets a test show that a round was refused before anything reached the relay.
  int calls = 0;
  std::expected<void, sync::SyncError> put(std::string_view, std::span<const std::uint8_t>) override { return fail(); }
  std::expected<std::optional<std::vector<std::uint8_t>>, sync::SyncError> get(std::string_view) override {
    return std::unexpected(fail().error());
  }
  std::expected<void, sync::SyncError> remove(std::string_view) override { return fail(); }
  std::expected<std::vector<std::string>, sync::SyncError> list(std::string_view) override {
    return std::unexpected(fail().error());
  }
  std::expected<void, sync::SyncError> ensure_collection(std::string_view) override { return fail(); }

 private:
  // All five requests end here, so each is counted once and fails alike. `get` and `list` pass on
  // only the error, as their results hold a different value type.
  std::expected<void, sync::SyncError> fail() {
    ++calls;
    return std::unexpected(sync::SyncError::transport("unreachable"));
  }
};

// Goes through the refusals in the order they are checked: locked, not paired, bad repository id.
// Only a round that passes all three calls the relay.
TEST_F(LifecycleTest, ASyncRoundChecksTheVaultBeforeTheEngine) {
  DeadRelay transport;
  auto round = [&] { return run(state().sync_once_with(transport)); };
  EXPECT_EQ(round().error().message(), "vault is locked");
  unlock_new_vault();
  EXPECT_EQ(round().error().message(), "vault is not paired");

  // Storing a pairing does not check the id, which is how a malformed one can get as far as the
  // round. Each call makes a new key.
  auto pair = [&](std::string repo) {
    auto op = [repo, key = crypto::AeadKey::generate()](vault::Vault& v) { return steps::store_pairing(v, repo, key); };
    return run(state().with_vault_mut(op));
  };
  ASSERT_TRUE(pair("not-a-uuid"));
  EXPECT_EQ(round().error().kind(), SyncOnceError::Kind::BadRepoId);
  EXPECT_TRUE(round().error().message().starts_with("stored repo_id is not a valid uuid: "));
  ASSERT_TRUE(pair("0b5e7a52-3c1d-4f6e-9a8b-7c6d5e4f3a2b"));
  clock().advance(30s);
  // Three rounds have been refused so far, none of which touched the relay.
  EXPECT_EQ(transport.calls, 0);
  EXPECT_EQ(round().error(), SyncOnceError::sync("relay request failed: unreachable"));
  // The round gives up at its first failed request, without a retry.
  EXPECT_EQ(transport.calls, 1);
  // A round counts as activity even when it fails: the time is written when the vault is lent and
  // again when the round ends.
  EXPECT_EQ(run(state().last_activity()), clock().now());
}

// A relay whose every request waits until the test lets it go, then fails.
// The wait ends by itself after two minutes, so that a daemon that blocks
// on the round fails the test instead of hanging it.
class HeldRelay : public SyncTransport {
 public:
  // Lets a blocked request go in case a test ended without doing so.
  ~HeldRelay() override { release(); }

  // Waits (two minutes at most) for the round's first request.
  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    // The predicate makes this work in either order: a request that came before the wait began is
    // seen at once.
    return changed_.wait_for(lock, std::chrono::minutes(2), [this] { return requests_ > 0; });
  }
  // The flag stays set, so later requests to this relay pass without waiting. Holding another
  // round takes a new relay.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::expected<void, sync::SyncError> put(std::string_view, std::span<const std::uint8_t>) override { return hold(); }
  std::expected<std::optional<std::vector<std::uint8_t>>, sync::SyncError> get(std::string_view) override {
    return std::unexpected(hold().error());
  }
  std::expected<void, sync::SyncError> remove(std::string_view) override { return hold(); }
  std::expected<std::vector<std::string>, sync::SyncError> list(std::string_view) override {
    return std::unexpected(hold().error());
  }
  std::expected<void, sync::SyncError> ensure_collection(std::string_view) override { return hold(); }

 private:
  // Runs on the round's thread. It announces the request first, then waits; the wait gives up the
  // mutex, which lets `release()` take it from the test's thread. The answer is the same error
  // whether it was released or timed out.
  std::expected<void, sync::SyncError> hold() {
    std::unique_lock lock(mutex_);
    ++requests_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(2), [this] { return released_; });
    return std::unexpected(sync::SyncError::transport("held"));
  }

  // Guards the two fields below, which the round's thread and the test's thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
  bool released_ = false;
};

// Operations started on a pool of their own, so that the test can look at
// the state while a sync round holds its relay.
class RoundInProgressTest : public LifecycleTest {
 protected:
  // The relays are released before the join, since a held round would otherwise keep its coroutine
  // unfinished and the join waiting. This body runs before the base fixture is torn down, so the
  // state outlives every operation started here.
  ~RoundInProgressTest() override {
    for (HeldRelay& relay : relays_) relay.release();
    pool_.join();
  }

  // Runs an operation on `pool_` and gives a future for its result, so the test's thread can go on
  // meanwhile. An awaitable does nothing until awaited, so it is moved into the spawned coroutine,
  // which also shares ownership of the promise.
  template <class T>
  std::future<T> start(asio::awaitable<T> coro) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        pool_,
        [promise, c = std::move(coro)]() mutable -> asio::awaitable<void> {
          // `set_value` takes no argument for `void`, so operations without a result need a branch
          // of their own.
          if constexpr (std::is_void_v<T>) {
            co_await std::move(c);
            promise->set_value();
          } else {
            promise->set_value(co_await std::move(c));
          }
        },
        asio::detached);
    return future;
  }
  // Whether `f` has its answer, allowing a loaded machine plenty of time.
  template <class T>
  static bool answered(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  // Looks once without waiting. True means only that there is no answer yet, so it supports a
  // claim of waiting just while the relay is still held.
  template <class T>
  static bool pending(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  }

  // One secret and a well-formed repository id: enough for a round to pass the state's own checks
  // and reach the relay.
  void unlock_paired_vault() {
    unlock_new_vault();
    add_secret("db");
    auto op = [key = crypto::AeadKey::generate()](vault::Vault& v) {
      return steps::store_pairing(v, "0b5e7a52-3c1d-4f6e-9a8b-7c6d5e4f3a2b", key);
    };
    ASSERT_TRUE(run(state().with_vault_mut(op)));
  }

  // A round that has reached a new relay, which holds it until release().
  std::future<std::expected<SyncCounts, SyncOnceError>> held_round() {
    // A new relay each time, as one that has been released no longer holds anything.
    HeldRelay& relay = relays_.emplace_back();
    auto round = start(state().sync_once_with(relay));
    // Once a request has arrived, the vault has been moved out and the state lock is free. Tests
    // can rely on that from here on.
    EXPECT_TRUE(relay.wait_for_request());
    return round;
  }
  // Acts on the newest relay, the one used by the latest `held_round()`.
  void release() { relays_.back().release(); }

  // The held round does not use up one of these threads: its blocking part runs on the state's own
  // sync thread while its coroutine is suspended.
  asio::thread_pool pool_{2};
  std::deque<HeldRelay> relays_;  // deque: a round keeps its relay's address
};

TEST_F(RoundInProgressTest, OnlyRequestsForTheVaultWaitForTheRound) {
  unlock_paired_vault();
  auto round = held_round();

  // Nothing here needs the vault: all answered while the relay holds.
  auto status = start(state().touch_and_is_unlocked());
  ASSERT_TRUE(answered(status)) << "the status waited for the round";
  // The state holds no vault at this moment, but one that is lent to a round still counts as
  // unlocked.
  EXPECT_TRUE(status.get());
  auto bearer = start(state().set_sync_bearer(secret("tok-1")));
  ASSERT_TRUE(answered(bearer));
  auto granted = start(state().grant_approval(std::nullopt, "db", 900, true));
  ASSERT_TRUE(answered(granted));
  auto used = start(state().consume_approval_grant(std::nullopt, "db"));
  ASSERT_TRUE(answered(used));
  EXPECT_TRUE(used.get());

  // A change waits for the vault to come back, then lands on it.
  auto add = [](vault::Vault& v) {
    return v.add("later", vault::SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("v"));
  };
  auto added = start(state().with_vault_mut(add));
  auto read = start(state().with_vault_mut([](vault::Vault& v) { return v.list_metadata(false).size(); }));
  // Both steps need the vault itself, so neither is refused nor run until the round gives it back.
  EXPECT_TRUE(pending(added));
  EXPECT_TRUE(pending(read));
  EXPECT_TRUE(pending(round));

  release();
  ASSERT_TRUE(answered(round));
  // The round failed, yet the vault must still come back, as the two waiting steps go on to show.
  EXPECT_EQ(round.get().error(), SyncOnceError::sync("relay request failed: held"));
  ASSERT_TRUE(answered(added));
  EXPECT_TRUE(added.get());
  ASSERT_TRUE(answered(read));
  // The two steps were started together and either may run first, so the count is 1 with "db"
  // alone or 2 with "later" as well.
  EXPECT_GE(read.get().value(), 1u);
  EXPECT_TRUE(run(state().has_sync_bearer()));
  auto reopened = vault::Vault::open(vault_path(), secret(kPassphrase).bytes());
  ASSERT_TRUE(reopened);
  // "db" and "later": the change landed on the returned vault and was saved, rather than being
  // lost with the round.
  EXPECT_EQ(reopened->list_metadata(false).size(), 2u);
}

TEST_F(RoundInProgressTest, ALockDuringTheRoundTakesEffectAtOnceAndAnUnlockWaitsForItsEnd) {
  unlock_paired_vault();

  // The lock is at once; what then needs the vault is refused, not held,
  // and the round's vault does not come back.
  auto round = held_round();
  // The lock clears the mark that the vault is lent. When the round ends without that mark, it
  // drops its vault instead of giving it back.
  auto locked = start(state().lock());
  ASSERT_TRUE(answered(locked));
  auto status = start(state().touch_and_is_unlocked());
  ASSERT_TRUE(answered(status));
  EXPECT_FALSE(status.get());
  // With the mark gone there is nothing to wait for, so the step is refused at once even though
  // the round is still running.
  auto refused = start(state().with_vault_mut([](vault::Vault&) {}));
  ASSERT_TRUE(answered(refused));
  EXPECT_TRUE(refused.get().error().is_locked());
  release();
  ASSERT_TRUE(answered(round));
  // A lock does not cancel the round, which ends with its relay's error.
  EXPECT_FALSE(round.get());
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(run(state().touch_and_is_unlocked()));

  // An unlock waits while the round's vault may still write the file.
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  // No new pairing is needed: it was saved in the file, and the unlock above read it back.
  round = held_round();
  locked = start(state().lock());
  ASSERT_TRUE(answered(locked));
  // The lock left the mark of a running round set, and installing a vault waits for that one.
  // Otherwise the round's vault and the new one could both write the file.
  auto unlocked = start(state().unlock(secret(kPassphrase)));
  EXPECT_TRUE(pending(unlocked));
  release();
  ASSERT_TRUE(answered(round));
  ASSERT_TRUE(answered(unlocked));
  EXPECT_TRUE(unlocked.get());
  EXPECT_TRUE(is_open());
  auto names = run(state().with_vault_mut([](vault::Vault& v) { return v.list_metadata(false).size(); }));
  // The one secret is "db", read again from the file.
  EXPECT_EQ(names.value(), 1u);
}

TEST_F(LifecycleTest, BearerTokenSurvivesReUnlockAndGoesWithTheLock) {
  unlock_new_vault();
  EXPECT_FALSE(run(state().has_sync_bearer()));
  run(state().set_sync_bearer(secret("tok-1")));
  ASSERT_TRUE(run(state().unlock(secret(kPassphrase))));
  // The caller gets a copy and the state keeps its own token, so asking does not use it up.
  auto copy = run(state().sync_bearer_for_request());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->view(), "tok-1");
  // An empty value removes the token without locking the vault.
  run(state().set_sync_bearer(std::nullopt));
  EXPECT_FALSE(run(state().has_sync_bearer()));
}

// Warned paths and the baseline have a mutex of their own and are not touched by a lock. A path
// already reported therefore stays quiet until the list is cleared.
TEST_F(LifecycleTest, PeerWarningsAndTheBaselineLiveOutsideTheVault) {
  EXPECT_TRUE(state().peer_warn_once("/usr/bin/agent"));
  EXPECT_FALSE(state().peer_warn_once("/usr/bin/agent"));
  run(state().lock());
  EXPECT_FALSE(state().peer_warn_once("/usr/bin/agent"));
  state().clear_warned_peers();
  EXPECT_TRUE(state().peer_warn_once("/usr/bin/agent"));

  EXPECT_FALSE(state().peer_baseline());
  // Setting a baseline directly leaves the warned paths as they are; a reload that finds a new one
  // clears them.
  state().set_peer_baseline(PeerBaseline{.digests = {"ab"}, .modified = std::nullopt});
  EXPECT_EQ(state().peer_baseline()->digests, std::set<std::string>{"ab"});
}

// The first caller on a day gets true and records the day. Only the last claimed day is kept and
// compared for equality, so 2 March can be claimed after 1 March.
TEST_F(LifecycleTest, TheRotationNoticeIsClaimedOncePerDay) {
  using std::chrono::year;
  const auto today = year(2026) / 3 / 1;
  EXPECT_TRUE(run(state().claim_rotation_notice_day(today)));
  EXPECT_FALSE(run(state().claim_rotation_notice_day(today)));
  EXPECT_TRUE(run(state().claim_rotation_notice_day(year(2026) / 3 / 2)));
}

TEST_F(LifecycleTest, NoBrowserHostIsTrustedOnThisPlatformYet) {
  // The first call returns a copy of the verifier and the second runs it, so the mutex that guards
  // the field is not held while it decides.
  EXPECT_EQ(state().browser_host_verifier()(ipc::PeerInfo{}).kind, BrowserHostVerdict::Kind::Unsupported);
  // No fetcher is there until one is set, so callers have to expect null.
  EXPECT_EQ(state().breach_fetcher(), nullptr);
}

}  // namespace
}  // namespace tresk::daemon
