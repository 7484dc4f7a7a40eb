#pragma once
// One connection, one request: baseline refresh and warn-once, the request
// frame, the envelope, the version rule, the enforce-mode gate, dispatch,
// the response frame, then every buffer that held a value is wiped.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "tresk/daemon/state.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::daemon::server {

inline constexpr std::string_view kResponseTooLarge = "response too large";

// Serves the one request of `socket` for `peer` and closes it. Read, frame
// and write failures end the connection unanswered (logged at debug).
asio::awaitable<void> handle_conn(asio::local::stream_protocol::socket socket, std::shared_ptr<State> state,
                                  std::optional<ipc::PeerInfo> peer);

// The response frame body for `response`; one that would exceed the frame
// limit is replaced by `internal` "response too large" under the same id,
// so the client sees an error instead of a closed connection.
base::SecretString response_frame_body(const proto::ipc::Response& response);

}  // namespace tresk::daemon::server
