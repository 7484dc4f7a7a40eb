#pragma once
// The IPC client: the one way every client program (tresk, tresk-mcp,
// tresk-exec, tresk-scrub) talks to treskd. One connection carries one
// request and one response; then the client is dropped.
//
//   auto client = co_await Client::connect(executor, socket_path);
//   if (!client) return ...;                      // IpcError::Io
//   auto result = co_await client->call(proto::ipc::method::Status{});
//   if (!result && result.error().daemon_code() == proto::ipc::ErrorCode::Locked) ...
//
// The daemon at the other end must run as our own user (or root): requests
// carry passphrases and values and responses carry values, so the peer is
// checked before anything is written. The asynchronous calls have no time
// limit (callers that need one put it around the call); call_blocking takes
// one in its options, for the short-lived programs that must never hang on
// a daemon that accepts and never answers.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "tresk/base/codec.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/ipc/error.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace tresk::ipc {

struct ClientOptions {
  // The user whose daemon we mean to reach; a daemon run by root passes too.
  uid_t uid = ::getuid();
  // call_blocking only: the bound on connect, write and read together. When
  // it passes, the connection is dropped and the call fails with
  // IpcError::Io std::errc::timed_out.
  std::optional<std::chrono::milliseconds> timeout;
  // call_blocking only: a process made non-dumpable is dumpable again from
  // connect to the daemon's answer, so that the daemon can read its
  // executable; a server that reads other input meanwhile stays as it is.
  bool peer_check_window = true;
  // call_blocking only: another descriptor watched while the call waits on
  // the daemon (a server's own input, which must not go unread meanwhile).
  // When it is readable `on_watch` runs and says what follows.
  enum class Watch { Continue, Unwatch, Drop };
  int watch_fd = -1;
  std::function<Watch()> on_watch;
};

class Client {
 public:
  using Socket = asio::local::stream_protocol::socket;

  // Connects to the daemon's socket at `path` (raw bytes). Fails with
  // IpcError::Io: IoErrc::invalid_input for an abstract socket name (which
  // any local user could have bound) or a path the kernel cannot take
  // (empty, a NUL byte, longer than 107 bytes), before any socket is made;
  // IoErrc::foreign_peer when the listening process runs as another user;
  // the OS error when nothing listens there.
  static asio::awaitable<std::expected<Client, IpcError>> connect(asio::any_io_executor executor, std::string path,
                                                                  ClientOptions options = {});

  explicit Client(Socket socket) noexcept : socket_(std::move(socket)) {}

  // Sends `method` in one frame and reads the one response frame. Returns the
  // result of an "ok" response; IpcError::Daemon for an "err" one; and
  // UnexpectedResponse when the response answers another request id,
  // whatever its status. The method is consumed and every buffer that held
  // the request or the response is wiped before this returns.
  // `before_reply` as for call_impl.
  asio::awaitable<std::expected<proto::ipc::ResponseBody, IpcError>> call(
      proto::ipc::Method method, const std::function<void()>& before_reply = {});

  Socket& socket() noexcept { return socket_; }

 private:
  Socket socket_;
};

// A fresh request id: a version-4 UUID from the operating system's random
// source, drawn for many ids at a time (a long-lived client makes one call
// per connection, and the kernel call per id cost as much as the rest of its
// own side of a short call). No drawn byte serves twice, in this process or
// in a child it forks. The process ends if the source fails.
std::string new_request_id();

// The outcome of one response frame body for the request `request_id`: the
// result, or Json (category and position of the fault), UnexpectedResponse,
// Daemon — in that order of precedence.
std::expected<proto::ipc::ResponseBody, IpcError> read_call_response(std::span<const std::uint8_t> body,
                                                                     std::string_view request_id);

// The framed exchange of Client::call over any Asio stream: a fresh v4 id,
// the compact request (refused with FrameTooLarge before anything is sent
// when its body exceeds kMaxFrameBytes), the response frame (its announced
// length checked before a body buffer is made), then read_call_response.
//
// `before_reply`, when set, runs once the response is there to be read and
// before any of it is read into this process.
template <class Stream>
asio::awaitable<std::expected<proto::ipc::ResponseBody, IpcError>> call_impl(
    Stream& stream, proto::ipc::Method method, const std::function<void()>& before_reply = {}) {
  const std::string id = new_request_id();
  base::SecretString request = proto::ipc::write_request(id, method);
  {
    // The request text now holds everything; the method's own copies of
    // passphrases and values go at once.
    proto::ipc::Method released = std::move(method);
  }
  auto sent = co_await async_write_frame(stream, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (before_reply) {
    std::error_code ec;
    co_await stream.async_wait(Stream::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    before_reply();
  }
  auto body = co_await async_read_frame(stream);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return read_call_response(*body, id);
}

// For programs that make one call and exit: connects and calls with plain
// system calls and returns when both are done, or when `options.timeout`
// has passed. When `on_watch` answers Drop, the connection is dropped and
// the call fails with IpcError::Io std::errc::operation_canceled.
std::expected<proto::ipc::ResponseBody, IpcError> call_blocking(std::string path, proto::ipc::Method method,
                                                                ClientOptions options = {});

// call_blocking in its two steps, for a caller that acts on a daemon it
// cannot reach otherwise than on one that fails it: a connected socket whose
// peer has been checked, then its one call. The time bound runs from
// connect().
class BlockingCall {
 public:
  static std::expected<BlockingCall, IpcError> connect(std::string path, ClientOptions options = {});

  std::expected<proto::ipc::ResponseBody, IpcError> call(proto::ipc::Method method) &&;

  BlockingCall(BlockingCall&& other) noexcept;
  BlockingCall& operator=(BlockingCall&&) = delete;
  ~BlockingCall();

 private:
  explicit BlockingCall(ClientOptions options);

  int fd_ = -1;
  bool window_ = false;  // holds the dumpable window open
  ClientOptions options_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tresk::ipc
