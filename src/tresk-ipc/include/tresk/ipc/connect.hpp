#pragma once
// The client's end of a daemon connection.

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "tresk/ipc/error.hpp"

namespace tresk::ipc {

struct ConnectOptions {
  // Our own user id. A daemon socket served by another user's process is
  // refused: the request may carry a passphrase or a secret value.
  uid_t uid = ::getuid();
  // Also accept a daemon run by root, which can read our files anyway.
  bool trust_root = false;
};

// Forms the socket address for `path`, taken as raw bytes: a leading NUL
// names an abstract socket, anything else is a file-system path without NUL
// bytes. Either form is at most 107 bytes. Fails with IoErrc::invalid_input.
std::expected<asio::local::stream_protocol::endpoint, IpcError> socket_endpoint(std::string_view path);

// Connects to the daemon's socket. When the socket lies in the shared-/tmp
// fallback directory, that directory must pass ensure_private_dir first; in
// every case the listening process must run as `options.uid`
// (IoErrc::foreign_peer otherwise). No time limit and no retry.
asio::awaitable<std::expected<asio::local::stream_protocol::socket, IpcError>> async_connect(
    asio::any_io_executor executor, std::string path, ConnectOptions options = {});

}  // namespace tresk::ipc
