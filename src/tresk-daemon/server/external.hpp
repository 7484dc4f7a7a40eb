#pragma once
// The external programs the daemon runs: `date` for the local hour and
// `notify-send` for desktop notices. Each is started directly (no shell),
// with standard input and error on /dev/null, and killed when it outlives
// its time limit, so a hung notification daemon never holds up a request.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace tresk::daemon::server {

struct ProgramResult {
  int exit_status = -1;  // -1: ended by a signal
  std::string out;       // standard output, when captured
};

// Runs `argv` (argv[0] looked up in PATH) and waits for it, at most
// `timeout`; nothing when it cannot be started or was killed for its time.
// Captures at most 64 KiB of standard output when `capture_output`.
asio::awaitable<std::optional<ProgramResult>> run_program(std::vector<std::string> argv,
                                                         std::chrono::milliseconds timeout, bool capture_output);

// Desktop notices through `notify-send <title> <body>`: "Vantrel — approval
// needed" for an agent waiting on a grant, "Vantrel — reveal requested" for
// an agent asking the human to look at a secret, "Vantrel" for the daily
// rotation notice. A failure is logged at debug and changes nothing.
asio::awaitable<void> notify(std::string title, std::string body);
asio::awaitable<void> notify_approval_needed(std::string name, std::optional<std::string> cwd);
asio::awaitable<void> notify_reveal_requested(std::string name);
asio::awaitable<void> notify_rotation_overdue(std::string message);

}  // namespace tresk::daemon::server
