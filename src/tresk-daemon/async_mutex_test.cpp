#include "tresk/daemon/async_mutex.hpp"

#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace tresk::daemon {
namespace {

// Lets every handler that is ready run, without waiting for anything.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(AsyncMutex, TryLockFailsWhileHeldOrQueuedAndGuardUnlocks) {
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  { AsyncMutex::Guard g(m, std::adopt_lock); }
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(AsyncMutex, WaitersGetTheMutexInArrivalOrderAndNewcomersQueueBehindThem) {
  asio::io_context io;
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock());
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          order.push_back(i);
        },
        asio::detached);
  }
  settle(io);
  EXPECT_EQ(m.waiting(), 5u);
  EXPECT_TRUE(order.empty());

  m.unlock();
  // Ownership went to the first waiter: the mutex is not free meanwhile.
  EXPECT_FALSE(m.try_lock());
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueWithoutTheMutex) {
  asio::io_context io;
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock());
  asio::cancellation_signal cancel;
  std::optional<std::error_code> cancelled_result;
  bool second_ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await m.async_lock(asio::use_awaitable);
          cancelled_result = std::error_code{};
          m.unlock();
        } catch (const std::system_error& e) {
          cancelled_result = e.code();
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        second_ran = true;
      },
      asio::detached);
  settle(io);
  ASSERT_EQ(m.waiting(), 2u);

  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(cancelled_result.has_value());
  EXPECT_EQ(*cancelled_result, asio::error::operation_aborted);
  EXPECT_EQ(m.waiting(), 1u);
  EXPECT_FALSE(second_ran);

  m.unlock();
  settle(io);
  EXPECT_TRUE(second_ran);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(AsyncMutex, CancellingTheLastWaiterLetsTheHolderUnlockToFree) {
  asio::io_context io;
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock());
  asio::cancellation_signal cancel;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await m.async_lock(asio::use_awaitable); },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  settle(io);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(m.waiting(), 0u);
  m.unlock();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

// Many tasks on several threads each add to a plain counter under the
// mutex, suspending while they hold it: none of the additions may be lost,
// and nobody may be left waiting.
TEST(AsyncMutex, SerialisesTasksAcrossWorkerThreads) {
  constexpr int kTasks = 200;
  constexpr int kRounds = 50;
  asio::thread_pool pool(6);
  AsyncMutex m;
  long counter = 0;
  std::atomic<int> done{0};
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto g = co_await m.lock();
            const long seen = counter;
            if (r % 7 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            counter = seen + 1;
          }
          ++done;
        },
        asio::detached);
  }
  // A generous deadline only keeps a deadlock from hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load() < kTasks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pool.stop();
  pool.join();
  ASSERT_EQ(done.load(), kTasks);
  EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
  EXPECT_EQ(m.waiting(), 0u);
}

}  // namespace
}  // namespace tresk::daemon
