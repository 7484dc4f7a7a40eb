#pragma once
// Blocking calls made from a request (the OS keystore's D-Bus round trips,
// which can wait on an unlock prompt for as long as the user leaves it) run
// on a pool of their own, so the workers that serve other connections never
// stall behind them.

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tresk::daemon::server {

// Lives for the process; joined only as the daemon exits, where the exit
// grace bounds a call stuck in a prompt.
asio::thread_pool& blocking_pool();

// Waits until the calls under way on the pool have ended; it takes no more
// after it. For the daemon's exit: each call resumes its caller on an event
// loop, which must still be there when it does.
void finish_blocking_work();

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_on_blocking_pool(F work) {
  using R = std::invoke_result_t<F&>;
  auto task = [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); };
  co_return co_await asio::co_spawn(blocking_pool().get_executor(), std::move(task), asio::use_awaitable);
}
}  // namespace detail

// Runs `work()` on the blocking pool and resumes the caller on its own
// executor with the result. Not a coroutine itself: the step is moved into
// the pool's frame here, outside the caller's co_await expression, which
// g++ 12 would otherwise destroy twice. The result type must be default
// constructible (Asio's completion needs one on its error path).
template <class F>
asio::awaitable<std::invoke_result_t<std::remove_cvref_t<F>&>> run_blocking(F&& work) {
  return detail::run_on_blocking_pool(std::remove_cvref_t<F>(std::forward<F>(work)));
}

}  // namespace tresk::daemon::server
