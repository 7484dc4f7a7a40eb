#pragma once
// A first-in first-out mutex for Asio coroutines: a task that finds it held
// suspends and gives its worker thread back, and is resumed (on its own
// executor) once every task that asked before it has had its turn.
//
//   if (!mutex.try_lock()) co_await mutex.async_lock(asio::use_awaitable);
//   AsyncMutex::Guard guard(mutex, std::adopt_lock);
//
// or, one coroutine frame dearer, `auto guard = co_await mutex.lock();`.
//
// The holder must never wait for anything while it holds the mutex unless
// every other task may wait that long too; the mutex knows nothing of who
// holds it, so unlocking from another thread than the one that locked is
// fine. Ownership passes straight from the unlocker to the first waiter, so
// a newcomer never overtakes a queued task.
//
// Shared holds: try_lock_shared() lets any number of readers in at once
// while nobody holds the mutex exclusively or waits for it; it never
// queues, so a caller that is refused takes the mutex exclusively as
// above. A queued task keeps new readers out, and the last reader out
// hands the mutex to it.
//
// Cancellation: a waiter whose cancellation slot is emitted (terminal,
// partial or total) leaves the queue and completes with
// asio::error::operation_aborted (thrown by use_awaitable); it never holds
// the mutex. The slot must be emitted on the waiter's own executor, as for
// every Asio operation.
//
// The mutex must outlive every waiter; destroying it with tasks still
// queued destroys their coroutines without resuming them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace tresk::daemon {

class AsyncMutex {
 public:
  // Unlocks on destruction; move-only.
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncMutex& mutex, std::adopt_lock_t) noexcept : mutex_(&mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    void release() noexcept {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Takes the mutex when it is free and nobody waits; never suspends.
  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  // As try_lock, but while a holder has it and nobody waits, keeps trying
  // for a few microseconds first. Most holders hold it for a short step:
  // waiting that out on this thread is cheaper than queueing, and a queued
  // task is handed the mutex only once its own thread comes to it, so the
  // mutex stays held, idle, for that long.
  bool try_lock_briefly() noexcept;

  // Completes (signature void(std::error_code)) once the caller holds the
  // mutex. Always completes through the handler's executor, never inside
  // this call.
  template <class Token = asio::use_awaitable_t<>>
  auto async_lock(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) { this->start_waiter(std::move(handler)); }, token);
  }

  // The mutex, held by the returned guard.
  asio::awaitable<Guard> lock() {
    if (!try_lock_briefly()) co_await async_lock(asio::use_awaitable);
    co_return Guard(*this, std::adopt_lock);
  }

  void unlock() noexcept;

  // A shared hold, released by unlock_shared().
  bool try_lock_shared() noexcept {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & kQueueBits) == 0) {
      if (state_.compare_exchange_weak(s, s + kReader, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  void unlock_shared() noexcept;

  // Unlocks a shared hold on destruction; move-only.
  class SharedGuard {
   public:
    SharedGuard(AsyncMutex& mutex, std::adopt_lock_t) noexcept : mutex_(&mutex) {}
    SharedGuard(SharedGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    SharedGuard& operator=(SharedGuard&&) = delete;
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;
    ~SharedGuard() {
      if (mutex_ != nullptr) mutex_->unlock_shared();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  // Tasks queued right now (a snapshot, for tests and diagnostics).
  std::size_t waiting() const;

  // Takes every queued task off the queue and frees it unresumed; a holder
  // still unlocks as before. For an exit whose event loops are stopped:
  // freed while they all still exist, the tasks cannot outlive their loops.
  void discard_waiters() noexcept;

 private:
  // kHeldQueued: held, and the queue is not empty; changes from and to it
  // happen only under queue_mutex_. Shared holds count in the bits above
  // the two low ones (kReader each); with readers in, the low bits are 0,
  // or kSharedQueued once a task queued (set and cleared under
  // queue_mutex_ only).
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kHeldQueued = 2;
  static constexpr std::uint32_t kSharedQueued = 3;
  static constexpr std::uint32_t kQueueBits = 3;
  static constexpr std::uint32_t kReader = 4;

  struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool queued = false;
    // Posts the completion to the waiter's executor; the waiter deletes
    // itself there.
    virtual void complete(std::error_code ec) noexcept = 0;
    // Deletes the waiter without completing it.
    virtual void discard() noexcept = 0;

   protected:
    ~Waiter() = default;
  };

  template <class Handler>
  struct WaiterFor;

  struct CancelWaiter {
    AsyncMutex* mutex;
    Waiter* waiter;
    void operator()(asio::cancellation_type type) const {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) != asio::cancellation_type::none)
        mutex->cancel(waiter);
    }
  };

  template <class Handler>
  void start_waiter(Handler handler);
  // Queues `waiter`, or completes it at once when the mutex is free.
  void enqueue(Waiter* waiter) noexcept;
  void cancel(Waiter* waiter) noexcept;
  // With the queue emptied (queue_mutex_ held): the state no longer says
  // that anyone waits, so the holder's unlock frees the lock.
  void clear_queued_bits() noexcept;
  void link_back(Waiter* waiter) noexcept;
  void unlink(Waiter* waiter) noexcept;

  std::atomic<std::uint32_t> state_{kFree};
  mutable std::mutex queue_mutex_;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

template <class Handler>
struct AsyncMutex::WaiterFor final : AsyncMutex::Waiter {
  using WorkExecutor = decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                             asio::execution::outstanding_work.tracked));

  WaiterFor(Handler h, WorkExecutor w) : handler(std::move(h)), work(std::move(w)) {}

  // The posted function owns the waiter: a loop that stops before running
  // it (the daemon's exit) destroys it with the waiter and the suspended
  // task it holds, instead of leaking both.
  void complete(std::error_code ec) noexcept override {
    asio::post(work, [self = std::unique_ptr<WaiterFor>(this), ec]() mutable {
      // On the waiter's executor: the only place its slot may be touched.
      auto slot = asio::get_associated_cancellation_slot(self->handler);
      if (slot.is_connected()) slot.clear();
      Handler h = std::move(self->handler);
      self.reset();
      std::move(h)(ec);
    });
  }
  void discard() noexcept override { delete this; }

  Handler handler;
  WorkExecutor work;
};

template <class Handler>
void AsyncMutex::start_waiter(Handler handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  auto* waiter = new WaiterFor<Handler>(std::move(handler), std::move(work));
  auto slot = asio::get_associated_cancellation_slot(waiter->handler);
  if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{this, waiter});
  enqueue(waiter);
}

}  // namespace tresk::daemon
