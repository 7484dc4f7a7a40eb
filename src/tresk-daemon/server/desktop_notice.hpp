#pragma once
// Desktop notices through `notify-send`, run directly (no shell, so a secret
// name can never become part of a command line) and waited for inside the
// request's task, for at most kNoticeTimeout. A missing program, a failed
// start or a non-zero exit only logs at debug level; the request's answer
// never depends on a notice.

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace tresk::daemon::server::notice {

inline constexpr std::chrono::seconds kNoticeTimeout{5};

// Runs `notify-send <title> <body>`; a run past the timeout is killed.
asio::awaitable<void> show(std::string title, std::string body);

// "Vantrel — reveal requested": an agent asked the human to look at `name`.
asio::awaitable<void> reveal_requested(std::string name);

// "Vantrel — approval needed": an agent wants to use `name`, from the
// session rooted in `cwd` when one is known.
asio::awaitable<void> approval_needed(std::string name, std::optional<std::string> cwd);

}  // namespace tresk::daemon::server::notice
