#pragma once
// One connection, one request: baseline refresh and warn-once, the request
// frame, the envelope, the version rule, the enforce-mode gate, dispatch,
// the response frame, then every buffer that held a value is wiped.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "tresk/daemon/state.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::daemon::server {

inline constexpr std::string_view kResponseTooLarge = "response too large";

// How long a client has to send its whole request, and then to take the
// whole answer.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

// A connection's descriptor. It is wrapped in an Asio socket, which
// registers it with the loop's reactor, only once the connection has to
// wait for the peer: a request that is there in full and an answer the
// socket takes at once cost no reactor registration.
class ConnSocket {
 public:
  using Socket = asio::local::stream_protocol::socket;
  // Takes `fd`, a connected non-blocking Unix stream socket.
  ConnSocket(asio::any_io_executor executor, int fd) noexcept : executor_(std::move(executor)), fd_(fd) {}
  explicit ConnSocket(Socket socket);
  ConnSocket(ConnSocket&& other) noexcept;
  ConnSocket& operator=(ConnSocket&&) = delete;
  ConnSocket(const ConnSocket&) = delete;
  ConnSocket& operator=(const ConnSocket&) = delete;
  ~ConnSocket();

  int native_handle() noexcept { return socket_ ? socket_->native_handle() : fd_; }
  const asio::any_io_executor& executor() const noexcept { return executor_; }
  // The Asio socket, made on first use; null when the reactor refused it.
  Socket* waitable();

 private:
  asio::any_io_executor executor_;
  int fd_ = -1;
  std::optional<Socket> socket_;
};

// Serves the one request of `socket` for `peer` and closes it. Read, frame
// and write failures end the connection unanswered (logged at debug), and
// so does a request or an answer that does not pass within `timeout`: an
// idle client holds neither a descriptor nor memory for long.
asio::awaitable<void> handle_conn(ConnSocket socket, std::shared_ptr<State> state, std::optional<ipc::PeerInfo> peer,
                                  std::chrono::milliseconds timeout = kDefaultRequestTimeout);
asio::awaitable<void> handle_conn(asio::local::stream_protocol::socket socket, std::shared_ptr<State> state,
                                  std::optional<ipc::PeerInfo> peer,
                                  std::chrono::milliseconds timeout = kDefaultRequestTimeout);

// The response frame body for `response`; one that would exceed the frame
// limit is replaced by `internal` "response too large" under the same id,
// so the client sees an error instead of a closed connection.
base::SecretString response_frame_body(const proto::ipc::Response& response);

}  // namespace tresk::daemon::server
