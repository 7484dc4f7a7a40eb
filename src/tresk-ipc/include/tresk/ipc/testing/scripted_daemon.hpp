#pragma once
// For the unit tests of the daemon's clients: a daemon on a real socket that
// answers each request (one a connection) from a script, and records each
// as it arrived.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/ipc/listener.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::ipc::testing {

class ScriptedDaemon {
 public:
  using Reply = std::function<proto::ipc::Outcome(const proto::ipc::Request&)>;

  // On a socket in a directory of its own.
  explicit ScriptedDaemon(Reply reply) : reply_(std::move(reply)) {
    path_ = (dir_.emplace("tresk-daemon", "/tmp").path() / "tresk.sock").string();
    start();
  }
  // On `socket`, where a program under test looks for its daemon; a
  // missing directory is made.
  ScriptedDaemon(const std::filesystem::path& socket, Reply reply) : path_(socket.string()), reply_(std::move(reply)) {
    start();
  }
  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;
  ~ScriptedDaemon() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& path() const { return path_; }

  // The `method` object of each request in the order they came, as the
  // client wrote it (its keys in writer order, no id).
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }

  // The name of each method asked for, in order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  void start() {
    auto listener = UnixIpcListener::bind(io_.get_executor(), path_);
    if (!listener) {
      ADD_FAILURE() << listener.error().message();
      return;
    }
    listener_.emplace(std::move(*listener));
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  static std::string method_text(std::string_view body) {
    constexpr std::string_view key = R"("method":)";
    const auto at = body.find(key);
    if (at == std::string_view::npos || body.empty() || body.back() != '}') return std::string(body);
    return std::string(body.substr(at + key.size(), body.size() - 1 - at - key.size()));
  }

  asio::awaitable<void> serve() {
    for (;;) {
      auto socket = co_await listener_->accept();
      if (!socket) co_return;
      auto body = co_await async_read_frame(*socket);
      if (!body) continue;
      auto request = proto::ipc::read_request(base::as_view(*body));
      if (!request) {
        ADD_FAILURE() << request.error().to_string().view();
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        methods_.push_back(method_text(base::as_view(*body)));
        names_.emplace_back(proto::ipc::method_name(request->method));
      }
      const base::SecretString out =
          proto::ipc::write_response(proto::ipc::Response{request->id, reply_(*request)});
      const FrameHeader h = encode_frame_header(static_cast<std::uint32_t>(out.size()));
      std::error_code ec;
      co_await asio::async_write(*socket, asio::buffer(h), asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::async_write(*socket, asio::buffer(out.data(), out.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  std::optional<base::testing::TempDir> dir_;
  std::string path_;
  Reply reply_;
  asio::io_context io_;
  std::optional<UnixIpcListener> listener_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
  std::vector<std::string> names_;
};

}  // namespace tresk::ipc::testing
