#pragma once
// The role refusal form of these handlers: an audit entry (no secret, the
// handler's action, "denied"), then `forbidden` with the method's message.

#include <string_view>

#include <asio/awaitable.hpp>

#include "server/frame.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::daemon::server {

inline constexpr proto::ipc::RoleSet kCliUi{proto::ipc::CallerRole::Cli, proto::ipc::CallerRole::Ui};
inline constexpr proto::ipc::RoleSet kCliMcpUi{proto::ipc::CallerRole::Cli, proto::ipc::CallerRole::Mcp,
                                               proto::ipc::CallerRole::Ui};

asio::awaitable<Outcome> refuse_role(Call& call, std::string_view action, std::string_view message);

}  // namespace tresk::daemon::server
