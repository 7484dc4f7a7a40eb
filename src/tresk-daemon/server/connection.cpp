#include "server/connection.hpp"

#include <unistd.h>

#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "server/baseline.hpp"
#include "server/external.hpp"
#include "server/frame.hpp"
#include "tresk/base/log.hpp"
#include "tresk/daemon/dispatch.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/proto/wire/request.hpp"

namespace tresk::daemon::server {

namespace {

namespace wire = proto::ipc;

constexpr std::string_view kTarget = "treskd::server";
constexpr std::string_view kUntrustedPeer =
    "this Vantrel binary is not in the install baseline and the daemon runs with --peer-baseline-mode enforce; "
    "re-run `tresk install` (or `tresk install --baseline-only`) after rebuilding, then retry";

// The baseline gate exempts `status` and the roles whose own rules vet the
// peer (`mcp` is the agent's server, `browser` is pinned separately).
bool gate_exempt(const wire::Method& method) {
  if (std::holds_alternative<wire::method::Status>(method)) return true;
  const auto role = wire::declared_role(method);
  return role == wire::CallerRole::Mcp || role == wire::CallerRole::Browser;
}

// Decides the request's answer: everything between the frame and the write.
asio::awaitable<wire::Response> answer(Call& call, std::string_view body) {
  auto request = wire::read_request(body);
  if (!request) co_return wire::Response{"", wire::err(ErrorCode::BadRequest, wire::bad_request_message(request.error()))};
  wire::Response response;
  response.id = request->id;
  switch (wire::check_protocol_version(request->protocol_version)) {
    case wire::VersionCheck::TooNew:
      response.outcome = wire::err(ErrorCode::VersionMismatch, wire::version_mismatch_message(request->protocol_version));
      co_return response;
    case wire::VersionCheck::Legacy:
      warn_legacy_protocol_zero(call.peer);
      break;
    case wire::VersionCheck::Current:
      break;
  }
  if (call.state->enforce_baseline() && !gate_exempt(request->method) && !peer_is_pinned(*call.state, call.peer)) {
    co_await audit(call, std::nullopt, "peer_unpinned", "denied");
    response.outcome = wire::err(ErrorCode::UntrustedPeer, kUntrustedPeer);
    co_return response;
  }
  response.outcome = co_await dispatch(call, std::move(request->method));
  co_return response;
}

// Completes when the timer fires, or when it is cancelled because the
// operation it races finished first.
asio::awaitable<void> expiry(asio::steady_timer& timer) {
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

ConnSocket::ConnSocket(Socket socket) : executor_(socket.get_executor()), socket_(std::move(socket)) {}

ConnSocket::ConnSocket(ConnSocket&& other) noexcept
    : executor_(other.executor_), fd_(std::exchange(other.fd_, -1)), socket_(std::move(other.socket_)) {
  other.socket_.reset();
}

ConnSocket::~ConnSocket() {
  if (fd_ >= 0) ::close(fd_);
}

ConnSocket::Socket* ConnSocket::waitable() {
  if (socket_) return &*socket_;
  Socket socket(executor_);
  std::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd_, ec);
  if (ec) return nullptr;
  fd_ = -1;
  socket_.emplace(std::move(socket));
  return &*socket_;
}

base::SecretString response_frame_body(const wire::Response& response) {
  base::SecretString body = wire::write_response(response);
  if (body.size() <= tresk::ipc::kMaxFrameBytes) return body;
  base::log::warn(kTarget, "response over the frame limit answered as an error", {{"bytes", body.size()}});
  const wire::Response refused{response.id, wire::err(ErrorCode::Internal, kResponseTooLarge)};
  return wire::write_response(refused);
}

asio::awaitable<void> handle_conn(asio::local::stream_protocol::socket socket, std::shared_ptr<State> state,
                                  std::optional<ipc::PeerInfo> peer, std::chrono::milliseconds timeout) {
  co_await handle_conn(ConnSocket(std::move(socket)), std::move(state), std::move(peer), timeout);
}

asio::awaitable<void> handle_conn(ConnSocket socket, std::shared_ptr<State> state, std::optional<ipc::PeerInfo> peer,
                                  std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  Call call{std::move(state), std::move(peer), {}};
  call.notify_approval = [](std::string name, std::optional<std::string> cwd) -> asio::awaitable<void> {
    co_await notify_approval_needed(std::move(name), std::move(cwd));
  };
  co_await maybe_warn_unpinned_peer(call);

  // A request that is there in full at once is read without a timer or a
  // task for the read; only the rest of a partial one races the deadline.
  asio::steady_timer deadline(socket.executor());
  tresk::ipc::PartialFrame partial;
  auto whole = tresk::ipc::read_frame_now(socket.native_handle(), partial);
  std::optional<std::expected<base::SecretBuffer, tresk::ipc::IpcError>> read;
  if (!whole) {
    read.emplace(std::unexpected(std::move(whole.error())));
  } else if (*whole) {
    read.emplace(std::move(partial.body));
  } else if (auto* waitable = socket.waitable(); waitable == nullptr) {
    base::log::debug(kTarget, "connection ended: the reactor took no more descriptors");
    co_return;
  } else {
    deadline.expires_after(timeout);
    auto reading = tresk::ipc::async_read_frame_rest(*waitable, partial);
    auto waiting = expiry(deadline);
    auto first = co_await (std::move(reading) || std::move(waiting));
    if (first.index() == 1) {
      base::log::debug(kTarget, "closing a connection whose request did not arrive in time");
      co_return;
    }
    read.emplace(std::move(std::get<0>(first)));
  }
  auto& frame = *read;
  if (!frame) {
    base::log::debug(kTarget, "connection ended", {{"error", frame.error().message()}});
    co_return;
  }
  wire::Response response;
  {
    // The request body may hold a passphrase or a value; its buffer wipes
    // itself when it goes at the end of this block.
    base::SecretBuffer request = std::move(*frame);
    const std::string_view body(reinterpret_cast<const char*>(request.data()), request.size());
    response = co_await answer(call, body);
  }

  base::SecretString out = response_frame_body(response);
  // Value-carrying results (resolved, scrub_set, browser_fill_values) hold
  // their values in wiping strings; they go before the write is awaited.
  response = wire::Response{};
  // An answer the socket takes at once is written without a timer either.
  auto sent_now = tresk::ipc::write_frame_now(socket.native_handle(), out.bytes());
  if (!sent_now) {
    base::log::debug(kTarget, "connection ended", {{"error", sent_now.error().message()}});
  } else if (*sent_now < tresk::ipc::FrameHeader{}.size() + out.size()) {
    auto* waitable = socket.waitable();
    if (waitable == nullptr) {
      base::secure_zero(out.data(), out.capacity());
      base::log::debug(kTarget, "connection ended: the reactor took no more descriptors");
      co_return;
    }
    deadline.expires_after(timeout);
    auto writing = tresk::ipc::async_write_frame_rest(*waitable, out.bytes(), *sent_now);
    auto waiting_reader = expiry(deadline);
    auto sent = co_await (std::move(writing) || std::move(waiting_reader));
    if (sent.index() == 1) {
      base::log::debug(kTarget, "closing a connection that did not take its answer in time");
    } else if (const auto& written = std::get<0>(sent); !written) {
      base::log::debug(kTarget, "connection ended", {{"error", written.error().message()}});
    }
  }
  base::secure_zero(out.data(), out.capacity());
  call.state.reset();
}

}  // namespace tresk::daemon::server
