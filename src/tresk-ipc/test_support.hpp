#pragma once
// Helpers shared by this component's tests.

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::ipc::testing {

// A fresh directory under /tmp itself, whatever TMPDIR says: socket paths
// in it must stay short.
struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-ipc-test", "/tmp") {}
};

// Runs one coroutine on `io` until it finishes. The deadline only keeps a
// broken implementation from hanging the suite; the test fails if it is hit.
template <class T>
T run_coro(asio::io_context& io, asio::awaitable<T> coro) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(coro)); },
      [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run_for(std::chrono::seconds(20));
  if (failure) std::rethrow_exception(failure);
  if (!out) {
    ADD_FAILURE() << "coroutine did not finish";
    std::abort();
  }
  return std::move(*out);
}

}  // namespace tresk::ipc::testing
