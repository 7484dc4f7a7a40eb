#include "tresk/daemon/async_mutex.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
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

// The brief wait takes a free mutex, gives up on one that stays held, and
// never takes it before a task that queued for it.
TEST(AsyncMutex, TheBriefWaitNeverOvertakesAQueuedTask) {
  asio::io_context io;
  AsyncMutex m;
  EXPECT_TRUE(m.try_lock_briefly());
  EXPECT_FALSE(m.try_lock_briefly());  // held throughout

  bool queued_ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        queued_ran = true;
      },
      asio::detached);
  settle(io);
  ASSERT_EQ(m.waiting(), 1u);
  m.unlock();
  // Handed to the queued task, whose thread has not come to it yet.
  EXPECT_FALSE(m.try_lock_briefly());
  EXPECT_FALSE(queued_ran);
  settle(io);
  EXPECT_TRUE(queued_ran);
  EXPECT_TRUE(m.try_lock_briefly());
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

// Readers share the mutex and keep an exclusive taker out; a queued task
// keeps new readers out and gets the mutex from the last reader to leave.
// The exit frees what is queued while every loop is there; the holder's
// unlock afterwards hands to nobody, so the waiters' loop may be gone by then.
TEST(AsyncMutex, DiscardedWaitersAreFreedUnresumedAndTheHolderUnlocksToFree) {
  AsyncMutex m;
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    auto loop = std::make_unique<asio::io_context>();
    ASSERT_TRUE(shared ? m.try_lock_shared() : m.try_lock());
    int resumed = 0;
    // Held by each waiting task's frame: gone once every frame is freed.
    auto frames = std::make_shared<int>(0);
    const std::weak_ptr<int> any_frame = frames;
    auto task = [&](std::shared_ptr<int>) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      ++resumed;
    };
    for (int i = 0; i < 3; ++i) asio::co_spawn(*loop, task(frames), asio::detached);
    frames.reset();
    settle(*loop);
    ASSERT_EQ(m.waiting(), 3u);
    EXPECT_FALSE(m.try_lock_shared());

    m.discard_waiters();
    EXPECT_EQ(m.waiting(), 0u);
    loop.reset();
    EXPECT_EQ(resumed, 0);
    EXPECT_TRUE(any_frame.expired());
    if (shared) {
      // Readers are let in again at once.
      ASSERT_TRUE(m.try_lock_shared());
      m.unlock_shared();
      m.unlock_shared();
    } else {
      m.unlock();
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
  }
}

// A waiter the mutex was handed to, or that was cancelled, but whose loop
// stops before resuming it (the daemon's exit stops every loop at once):
// destroying the loop frees the waiter and its task, never resumed.
TEST(AsyncMutex, AWaiterWhoseLoopStopsBeforeResumingItIsFreedWithTheLoop) {
  enum class Ends { HandedByUnlock, HandedByLastReader, Cancelled };
  for (Ends ends : {Ends::HandedByUnlock, Ends::HandedByLastReader, Ends::Cancelled}) {
    SCOPED_TRACE(static_cast<int>(ends));
    AsyncMutex m;
    auto loop = std::make_unique<asio::io_context>();
    ASSERT_TRUE(ends == Ends::HandedByLastReader ? m.try_lock_shared() : m.try_lock());
    bool resumed = false;
    auto frame = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = frame;
    asio::cancellation_signal cancel;
    auto task = [&](std::shared_ptr<int>) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      resumed = true;
    };
    asio::co_spawn(*loop, task(std::move(frame)), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    settle(*loop);
    ASSERT_EQ(m.waiting(), 1u);

    switch (ends) {
      case Ends::HandedByUnlock: m.unlock(); break;
      case Ends::HandedByLastReader: m.unlock_shared(); break;
      case Ends::Cancelled: cancel.emit(asio::cancellation_type::terminal); break;
    }
    // Its resumption is posted to the loop, which never runs again.
    EXPECT_EQ(m.waiting(), 0u);
    EXPECT_FALSE(alive.expired());
    loop.reset();
    EXPECT_TRUE(alive.expired());
    EXPECT_FALSE(resumed);

    if (ends == Ends::Cancelled) {
      m.unlock();
    } else {
      // The waiter was given it and is gone: at exit nobody takes it again.
      EXPECT_FALSE(m.try_lock());
      m.unlock();
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
  }
}

TEST(AsyncMutex, ReadersShareItAndTheLastOneHandsItToAQueuedTask) {
  asio::io_context io;
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock_shared());
  ASSERT_TRUE(m.try_lock_shared());
  EXPECT_FALSE(m.try_lock());
  EXPECT_FALSE(m.try_lock_briefly());

  bool writer_ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        writer_ran = true;
      },
      asio::detached);
  settle(io);
  ASSERT_EQ(m.waiting(), 1u);
  EXPECT_FALSE(m.try_lock_shared());
  EXPECT_FALSE(m.try_lock_briefly());
  m.unlock_shared();
  settle(io);
  EXPECT_FALSE(writer_ran);
  { AsyncMutex::SharedGuard last(m, std::adopt_lock); }
  // Handed over: held until the task's own loop runs it.
  EXPECT_FALSE(m.try_lock_shared());
  EXPECT_FALSE(m.try_lock());
  settle(io);
  EXPECT_TRUE(writer_ran);
  EXPECT_EQ(m.waiting(), 0u);
  ASSERT_TRUE(m.try_lock_shared());
  m.unlock_shared();
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock_shared());
  m.unlock();
}

// A queued task cancelled while readers hold the mutex lets readers in
// again, and the last of them leaves it free.
TEST(AsyncMutex, CancellingATaskQueuedBehindReadersLetsReadersBackIn) {
  asio::io_context io;
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock_shared());
  asio::cancellation_signal cancel;
  std::optional<std::error_code> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await m.async_lock(asio::use_awaitable);
          result = std::error_code{};
          m.unlock();
        } catch (const std::system_error& e) {
          result = e.code();
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  settle(io);
  ASSERT_EQ(m.waiting(), 1u);
  EXPECT_FALSE(m.try_lock_shared());
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, asio::error::operation_aborted);
  ASSERT_TRUE(m.try_lock_shared());
  m.unlock_shared();
  m.unlock_shared();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

// Adds one per round to a counter from many tasks on `executors`, each
// round under the mutex; the count of finished tasks.
int add_under_the_mutex(AsyncMutex& m, long& counter, const std::vector<asio::any_io_executor>& executors, int tasks,
                        int rounds) {
  std::atomic<int> done{0};
  for (int t = 0; t < tasks; ++t) {
    asio::co_spawn(
        executors[static_cast<std::size_t>(t) % executors.size()],
        [&, rounds]() -> asio::awaitable<void> {
          for (int r = 0; r < rounds; ++r) {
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
  while (done.load() < tasks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done.load();
}

// Tasks on several threads take the mutex, some of them suspending while
// they hold it: none of the additions may be lost, and nobody may be left
// waiting. Once on a pool whose threads share one queue, once on event
// loops of one thread each, where a waiter is handed the mutex only on its
// own thread.
TEST(AsyncMutex, SerialisesTasksAcrossWorkerThreads) {
  constexpr int kTasks = 200;
  constexpr int kRounds = 50;
  for (const bool one_loop_per_thread : {false, true}) {
    SCOPED_TRACE(one_loop_per_thread ? "event loops" : "pool");
    AsyncMutex m;
    long counter = 0;
    int done = 0;
    if (one_loop_per_thread) {
      std::vector<std::unique_ptr<asio::io_context>> loops;
      std::vector<asio::any_io_executor> executors;
      for (int i = 0; i < 6; ++i) executors.push_back(loops.emplace_back(std::make_unique<asio::io_context>(1))->get_executor());
      std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
      for (auto& io : loops) guards.emplace_back(asio::make_work_guard(*io));
      std::vector<std::thread> threads;
      for (auto& io : loops) threads.emplace_back([&io = *io] { io.run(); });
      done = add_under_the_mutex(m, counter, executors, kTasks, kRounds);
      for (auto& io : loops) io->stop();
      for (auto& t : threads) t.join();
    } else {
      asio::thread_pool pool(6);
      done = add_under_the_mutex(m, counter, {pool.get_executor()}, kTasks, kRounds);
      pool.stop();
      pool.join();
    }
    ASSERT_EQ(done, kTasks);
    EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
    EXPECT_EQ(m.waiting(), 0u);
  }
}

// Readers (shared when they can, else exclusive, as the state's read steps
// do) and writers on event loops of one thread each: a reader never sees a
// writer inside, a writer never sees anyone else inside, no addition is
// lost and nobody is left waiting.
TEST(AsyncMutex, ReadersAndWritersExcludeEachOtherAcrossLoops) {
  constexpr int kTasks = 120;
  constexpr int kRounds = 60;
  AsyncMutex m;
  long counter = 0;
  std::atomic<int> readers_in{0}, writers_in{0}, clashes{0}, done{0};
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (int i = 0; i < 6; ++i) loops.emplace_back(std::make_unique<asio::io_context>(1));
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& io : loops) guards.emplace_back(asio::make_work_guard(*io));
  std::vector<std::thread> threads;
  for (auto& io : loops) threads.emplace_back([&io = *io] { io.run(); });
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        *loops[static_cast<std::size_t>(t) % loops.size()],
        [&, writer = t % 3 == 0]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            if (writer) {
              auto g = co_await m.lock();
              if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++clashes;
              const long seen = counter;
              if (r % 5 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
              counter = seen + 1;
              writers_in.fetch_sub(1);
            } else if (m.try_lock_shared()) {
              AsyncMutex::SharedGuard g(m, std::adopt_lock);
              readers_in.fetch_add(1);
              if (writers_in.load() != 0) ++clashes;
              for (int spin = 0; spin < 50; ++spin) (void)*static_cast<volatile long*>(&counter);
              readers_in.fetch_sub(1);
            } else {
              auto g = co_await m.lock();
              if (writers_in.load() != 0 || readers_in.load() != 0) ++clashes;
            }
            if (r % 4 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
          ++done;
        },
        asio::detached);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load() < kTasks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& io : loops) io->stop();
  for (auto& t : threads) t.join();
  ASSERT_EQ(done.load(), kTasks);
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(counter, static_cast<long>((kTasks + 2) / 3) * kRounds);
  EXPECT_EQ(m.waiting(), 0u);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace tresk::daemon
