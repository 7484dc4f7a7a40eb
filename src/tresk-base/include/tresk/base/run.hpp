#pragma once
// Running another program: found on PATH, started directly (never through a
// shell) with standard input on /dev/null, waited for (at most the time
// limit, when one is given, after which it is killed), its standard output
// captured into a zeroing buffer or sent to /dev/null. One runner for every
// program: the daemon's notices and clock, the import tools, the MCP
// server's session helper and dialogs.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"

namespace tresk::base {

struct RunOptions {
  // Killed when it runs longer; none: waited for as long as it runs.
  std::optional<std::chrono::milliseconds> timeout;
  // Capture standard output (else it goes to /dev/null).
  bool capture_output = false;
  // More output than this kills the program (`output_overflow`).
  std::size_t max_output = 64 * 1024;
  // Keep the caller's standard error (a tool that explains itself);
  // otherwise it goes to /dev/null.
  bool inherit_stderr = false;
  // The program leads a process group of its own, and ending it (time
  // limit, stop, too much output) ends the whole group: SIGTERM, then
  // SIGKILL to whatever is left after `kill_grace`. For programs that start
  // helpers of their own (desktop dialogs).
  bool own_process_group = false;
  std::chrono::milliseconds kill_grace{2000};
  // Asked while the program runs; true ends it (as the time limit does) and
  // the run fails with std::errc::operation_canceled.
  std::function<bool()> stop;
  // A cancellation of the awaiting coroutine ends the program the same way,
  // instead of leaving it running unreaped.
  bool end_on_cancel = false;
};

struct ProgramResult {
  int exit_status = -1;   // -1 when ended by a signal
  int signal = 0;         // the signal that ended it, else 0
  bool output_overflow = false;  // killed for writing more than max_output
  SecretString out;       // standard output, when captured
};

// `argv[0]` is looked up on PATH unless it holds a slash. Fails with the
// error of starting it (no such program, not executable),
// std::errc::timed_out when the time limit passed, or
// std::errc::operation_canceled when `stop` or a cancellation ended it; the
// program is then killed and reaped.
asio::awaitable<std::expected<ProgramResult, std::error_code>> run_program(std::vector<std::string> argv,
                                                                           RunOptions options = {});

// The same for programs that have no runtime of their own.
std::expected<ProgramResult, std::error_code> run_program_blocking(std::vector<std::string> argv,
                                                                   RunOptions options = {});

// The first executable regular file called `name` in the directories of
// PATH (a default list when PATH is unset); empty entries, which would mean
// the working directory, are passed over, and a name with a slash is
// never looked up.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tresk::base
