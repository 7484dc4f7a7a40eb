#pragma once
// Test helper for Asio coroutines (tests that link tresk_asio).

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tresk::base::testing {

// Runs one coroutine on `io` until it finishes. The deadline only keeps a
// broken implementation from hanging the suite; the test fails if it is hit.
template <class T>
T run_coro(asio::io_context& io, asio::awaitable<T> coro,
           std::chrono::steady_clock::duration deadline = std::chrono::seconds(60)) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(coro)); },
      [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run_for(deadline);
  if (failure) std::rethrow_exception(failure);
  if (!out) {
    ADD_FAILURE() << "coroutine did not finish";
    std::abort();
  }
  return std::move(*out);
}

}  // namespace tresk::base::testing
