#pragma once
// The refusals that depend on a parameter's value (the dispatcher's role
// rule has let the role through): an audit entry (no secret, the method's
// action, "denied"), then `forbidden` with the fixed text.

#include <string_view>

#include <asio/awaitable.hpp>

#include "server/frame.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> refuse_role(Call& call, std::string_view action, std::string_view message);

}  // namespace tresk::daemon::server
