#pragma once
// Helpers shared by this component's tests.

#include <stdlib.h>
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

namespace tresk::ipc::testing {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/tresk-ipc-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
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
