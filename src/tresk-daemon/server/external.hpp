#pragma once
// The desktop notices the daemon shows through `notify-send`, run by the
// shared program runner with a time limit, so a hung notification daemon
// never holds up a request.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace tresk::daemon::server {

// Desktop notices through `notify-send <title> <body>`: "Vantrel — approval
// needed" for an agent waiting on a grant, "Vantrel — reveal requested" for
// an agent asking the human to look at a secret, "Vantrel" for the daily
// rotation notice. A failure is logged at debug and changes nothing.
asio::awaitable<void> notify(std::string title, std::string body);
asio::awaitable<void> notify_approval_needed(std::string name, std::optional<std::string> cwd);
asio::awaitable<void> notify_reveal_requested(std::string name);
asio::awaitable<void> notify_rotation_overdue(std::string message);

}  // namespace tresk::daemon::server
