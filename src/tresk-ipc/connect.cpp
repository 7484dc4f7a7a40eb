/*
 * Turns a socket path into an endpoint and opens a client connection whose far end has been
 * checked by user id. The address is validated first, then the directory if it is a fallback one;
 * the peer's credentials can only be read once connected. The socket reaches the caller only if
 * these checks pass.
 */
#include "tresk/ipc/connect.hpp"

#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <filesystem>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tresk/ipc/peer.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::ipc {
namespace {

// The minus one leaves room for the terminating NUL of a path: with a 108-byte sun_path the limit
// is 107 bytes.
constexpr std::size_t kMaxAddressBytes = sizeof(sockaddr_un::sun_path) - 1;

IpcError invalid(std::string text) {
  return IpcError::io(make_error_code(IoErrc::invalid_input), std::move(text));
}

}  // namespace

std::expected<asio::local::stream_protocol::endpoint, IpcError> socket_endpoint(std::string_view path) {
  if (path.empty()) return std::unexpected(invalid("socket path is empty"));
  const bool abstract = path.front() == '\0';
  if (!abstract && path.find('\0') != std::string_view::npos) {
    return std::unexpected(invalid("socket path contains a NUL byte"));
  }
  // The leading NUL marks an abstract name and doesn't count towards the limit, so 107 name bytes
  // plus the marker fill a 108-byte sun_path exactly.
  const std::size_t name_bytes = abstract ? path.size() - 1 : path.size();
  if (name_bytes > kMaxAddressBytes) {
    return std::unexpected(invalid(fmt::format("socket path is longer than {} bytes", kMaxAddressBytes)));
  }
  if (!abstract) return asio::local::stream_protocol::endpoint(path);
  // Asio's string constructor stops one byte short for abstract names; the
  // kernel takes the whole of sun_path.
  asio::local::stream_protocol::endpoint endpoint;
  auto* addr = reinterpret_cast<sockaddr_un*>(endpoint.data());
  std::memcpy(addr->sun_path, path.data(), path.size());
  // An abstract name has no terminator: the kernel takes its end from the address length, so the
  // length must cover exactly the bytes copied.
  endpoint.resize(offsetof(sockaddr_un, sun_path) + path.size());
  return endpoint;
}

asio::awaitable<std::expected<asio::local::stream_protocol::socket, IpcError>> async_connect(
    asio::any_io_executor executor, std::string path, ConnectOptions options) {
  auto endpoint = socket_endpoint(path);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  // front() is valid here because socket_endpoint has refused an empty path. Abstract names have
  // no directory to check.
  if (path.front() != '\0') {
    if (const auto dir = fallback_dir_holding(path, options.uid)) {
      if (auto ok = ensure_private_dir(*dir, options.uid, /*create=*/false); !ok) co_return std::unexpected(ok.error());
    }
  }
  asio::local::stream_protocol::socket socket(executor);
  std::error_code ec;
  co_await socket.async_connect(*endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(IpcError::io(ec));
  auto creds = peer_credentials(socket.native_handle());
  if (!creds) co_return std::unexpected(creds.error());
  // Compared before the caller can send a byte; uid 0 passes as well, but only with trust_root
  // set.
  if (creds->uid != options.uid && !(options.trust_root && creds->uid == 0)) {
    co_return std::unexpected(IpcError::io(
        make_error_code(IoErrc::foreign_peer),
        fmt::format("the process listening on {} runs as uid {}, not {}", path, creds->uid, options.uid)));
  }
  co_return std::move(socket);
}

}  // namespace tresk::ipc
