#pragma once
// Helpers shared by this component's tests: clocks that move only when told
// to, a way to run coroutines to the end, and a fixture holding a State over
// a scratch directory with cheap key derivation.

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/base/testing/run_coro.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon::testing {

struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-daemon") {}
};

// Both clocks start at fixed points and move together, by advance() only.
class ManualClock final : public Clock {
 public:
  Instant now() const override { return Instant(std::chrono::hours(1000)) + offset(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(12) + offset();
  }
  void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

 private:
  std::chrono::nanoseconds offset() const { return std::chrono::nanoseconds(offset_ns_.load()); }
  std::atomic<std::int64_t> offset_ns_{0};
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> coro) {
  return base::testing::run_coro(io, std::move(coro));
}

inline void run(asio::io_context& io, asio::awaitable<void> coro) {
  run(io, [](asio::awaitable<void> c) -> asio::awaitable<bool> {
    co_await std::move(c);
    co_return true;
  }(std::move(coro)));
}

// Waits (60 s at most, so that a deadlock fails instead of hanging) until
// `done` reaches `target`, then stops and joins `pool`. Whether it did.
inline bool finish(asio::thread_pool& pool, const std::atomic<int>& done, int target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load() < target && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pool.stop();
  pool.join();
  return done.load() == target;
}

inline base::SecretString secret(std::string_view text) { return base::SecretString(text); }
inline base::SecretBytes bytes(std::string_view text) { return base::to_secret_bytes(text); }

inline constexpr std::string_view kPassphrase = "correct horse battery staple";

// A State over <tmp>/vault/vault.tresk, its audit log beside it, on the
// manual clock. The vault file does not exist until a test makes one.
class StateTest : public ::testing::Test {
 protected:
  StateTest() : clock_(std::make_shared<ManualClock>()) { state_ = make_state(); }

  std::shared_ptr<State> make_state(StateOptions options = {}) {
    std::filesystem::create_directories(dir());
    auto log = audit::AuditLog::open_with(dir(), true, audit_rotate_bytes_);
    if (!log) {
      ADD_FAILURE() << log.error().to_string();
      std::abort();
    }
    options.clock = clock_;
    return State::create(vault_path(), std::move(*log), std::move(options));
  }
  // Drops the state (closing its audit log) and builds a new one, as a
  // daemon restart does.
  void restart(StateOptions options = {}) {
    state_.reset();
    state_ = make_state(std::move(options));
  }

  std::filesystem::path dir() const { return tmp_.path() / "vault"; }
  std::filesystem::path vault_path() const { return dir() / "vault.tresk"; }
  State& state() { return *state_; }
  ManualClock& clock() { return *clock_; }

  template <class T>
  T run(asio::awaitable<T> coro) {
    return testing::run(io_, std::move(coro));
  }
  void run(asio::awaitable<void> coro) { testing::run(io_, std::move(coro)); }

  // Creates the vault file and unlocks it.
  void unlock_new_vault() {
    auto created = run(state().init_or_unlock(secret(kPassphrase)));
    ASSERT_TRUE(created) << created.error().message();
  }

  void add_secret(std::string name, std::string_view value = "v") {
    auto op = [name, value = bytes(value)](vault::Vault& v) mutable {
      return v.add(name, vault::SecretKind::ApiKey, std::nullopt, std::nullopt, std::move(value));
    };
    auto added = run(state().with_vault_mut(op));
    ASSERT_TRUE(added) << added.error().message();
  }

  crypto::testing::ScopedCheapKdf cheap_kdf_;
  TempDir tmp_;
  std::uint64_t audit_rotate_bytes_ = 0;
  std::shared_ptr<ManualClock> clock_;
  asio::io_context io_;
  std::shared_ptr<State> state_;
};

}  // namespace tresk::daemon::testing
