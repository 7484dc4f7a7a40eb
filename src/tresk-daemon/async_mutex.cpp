#include "tresk/daemon/async_mutex.hpp"

#include <chrono>
#include <cstdlib>

namespace tresk::daemon {

namespace {
// About the length of the state's short steps, well under a wake-up.
constexpr std::chrono::microseconds kBriefWait{20};
}  // namespace

AsyncMutex::~AsyncMutex() {
  std::lock_guard lock(queue_mutex_);
  while (head_ != nullptr) {
    Waiter* w = head_;
    unlink(w);
    w->discard();
  }
}

bool AsyncMutex::try_lock_briefly() noexcept {
  if (try_lock()) return true;
  const auto until = std::chrono::steady_clock::now() + kBriefWait;
  for (unsigned round = 1;; ++round) {
    const std::uint32_t s = state_.load(std::memory_order_relaxed);
    // Queued tasks come first; a newcomer never gets it before them.
    if (s == kHeldQueued || (s >= kReader && (s & kQueueBits) == kSharedQueued)) return false;
    if (s == kFree && try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

void AsyncMutex::link_back(Waiter* waiter) noexcept {
  waiter->prev = tail_;
  waiter->next = nullptr;
  waiter->queued = true;
  if (tail_ != nullptr) {
    tail_->next = waiter;
  } else {
    head_ = waiter;
  }
  tail_ = waiter;
}

void AsyncMutex::unlink(Waiter* waiter) noexcept {
  if (waiter->prev != nullptr) {
    waiter->prev->next = waiter->next;
  } else {
    head_ = waiter->next;
  }
  if (waiter->next != nullptr) {
    waiter->next->prev = waiter->prev;
  } else {
    tail_ = waiter->prev;
  }
  waiter->prev = waiter->next = nullptr;
  waiter->queued = false;
}

void AsyncMutex::enqueue(Waiter* waiter) noexcept {
  std::unique_lock lock(queue_mutex_);
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (s == kFree) {
      if (state_.compare_exchange_weak(s, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        lock.unlock();
        waiter->complete({});
        return;
      }
    } else if (s == kHeld) {
      // The holder's unlock now finds kHeldQueued and comes to the queue.
      if (state_.compare_exchange_weak(s, kHeldQueued, std::memory_order_relaxed, std::memory_order_relaxed)) break;
    } else if (s >= kReader && (s & kQueueBits) == 0) {
      // Readers in: no new ones join, and the last one out hands it over.
      if (state_.compare_exchange_weak(s, s | kSharedQueued, std::memory_order_relaxed, std::memory_order_relaxed))
        break;
    } else {
      break;
    }
  }
  link_back(waiter);
}

void AsyncMutex::unlock() noexcept {
  std::uint32_t expected = kHeld;
  if (state_.compare_exchange_strong(expected, kFree, std::memory_order_release, std::memory_order_relaxed)) return;
  if (expected != kHeldQueued) std::abort();  // unlocking a free or shared mutex
  Waiter* next = nullptr;
  {
    std::lock_guard lock(queue_mutex_);
    next = head_;
    if (next == nullptr) {
      // Every waiter was cancelled after we looked.
      state_.store(kFree, std::memory_order_release);
      return;
    }
    unlink(next);
    // The mutex stays held: it now belongs to `next`.
    if (head_ == nullptr) state_.store(kHeld, std::memory_order_relaxed);
  }
  next->complete({});
}

void AsyncMutex::unlock_shared() noexcept {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (s < kReader) std::abort();  // no shared hold to release
    // The last reader with a task queued hands the mutex over, below.
    if (s - kReader == kSharedQueued) break;
    if (state_.compare_exchange_weak(s, s - kReader, std::memory_order_release, std::memory_order_relaxed)) return;
  }
  Waiter* next = nullptr;
  {
    std::lock_guard lock(queue_mutex_);
    // Acquire: what the readers that left before us did comes before the
    // task we hand the mutex to.
    for (s = state_.load(std::memory_order_acquire);;) {
      // The queue emptied (cancelled) since: leave as a plain reader.
      if (s - kReader != kSharedQueued) {
        if (state_.compare_exchange_weak(s, s - kReader, std::memory_order_release, std::memory_order_relaxed))
          return;
        continue;
      }
      break;
    }
    // Nobody else changes the state now: no reader joins while a task is
    // queued, and the queue changes only under this mutex.
    next = head_;
    unlink(next);
    state_.store(head_ == nullptr ? kHeld : kHeldQueued, std::memory_order_release);
  }
  next->complete({});
}

void AsyncMutex::cancel(Waiter* waiter) noexcept {
  {
    std::lock_guard lock(queue_mutex_);
    if (!waiter->queued) return;  // already handed the mutex, or completed
    unlink(waiter);
    if (head_ == nullptr) clear_queued_bits();
  }
  waiter->complete(asio::error::operation_aborted);
}

void AsyncMutex::discard_waiters() noexcept {
  std::lock_guard lock(queue_mutex_);
  while (head_ != nullptr) {
    Waiter* w = head_;
    unlink(w);
    w->discard();
  }
  clear_queued_bits();
}

void AsyncMutex::clear_queued_bits() noexcept {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    std::uint32_t unqueued = s;
    if (s == kHeldQueued) {
      unqueued = kHeld;
    } else if (s >= kReader && (s & kQueueBits) == kSharedQueued) {
      unqueued = s & ~kQueueBits;
    }
    if (unqueued == s || state_.compare_exchange_weak(s, unqueued, std::memory_order_relaxed, std::memory_order_relaxed))
      break;
  }
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(queue_mutex_);
  std::size_t n = 0;
  for (const Waiter* w = head_; w != nullptr; w = w->next) ++n;
  return n;
}

}  // namespace tresk::daemon
