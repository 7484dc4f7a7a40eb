#pragma once
// One daemon request whose reply must be of one kind: the reply as that
// kind, the daemon client's error unchanged, or "unexpected daemon response
// for <name>".

#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/dispatch.hpp"

namespace tresk::mcp {

template <class Kind>
asio::awaitable<std::expected<Kind, RpcError>> ask_daemon(const ServerState& state, proto::ipc::Method request,
                                                          std::string_view reply_name) {
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto* kind = std::get_if<Kind>(&*reply);
  if (kind == nullptr) co_return std::unexpected(unexpected_reply(reply_name));
  co_return std::move(*kind);
}

}  // namespace tresk::mcp
