#pragma once
// The release path's desktop notice, through the call's notifier.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/daemon/dispatch.hpp"

namespace tresk::daemon::server {

// Waits for the notice; a call without a notifier shows none. Never fails.
asio::awaitable<void> approval_notice(Call& call, std::string name, std::optional<std::string> cwd);

}  // namespace tresk::daemon::server
