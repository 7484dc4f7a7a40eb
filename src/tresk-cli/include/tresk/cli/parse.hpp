#pragma once
// Parsing the command line of `tresk` into `Cli`.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresk/cli/cli.hpp"

namespace tresk::cli {

// A command line that ends the run by itself: help or the version (status 0,
// for standard output) or a usage error (status 2, for standard error; a
// group or the root given bare prints its help that way too). `text` is the
// whole output, line ends included.
struct Stop {
  int status = 0;
  std::string text;

  bool to_stderr() const { return status != 0; }
};

// `args` are the words after the program's name. `TRESK_VAULT_PATH` and
// `TRESK_PASSPHRASE` are read from the environment when their options are not
// given (an empty variable counts as not set).
std::expected<Cli, Stop> parse_command_line(std::span<const std::string_view> args);
// The process's own arguments. Right after parsing, the bytes of a
// passphrase given on the command line are overwritten in `argv` itself, so
// that other processes of the user (`ps`, /proc/<pid>/cmdline) no longer see
// it; `Cli` keeps its copy in a secret buffer.
std::expected<Cli, Stop> parse_command_line(int argc, char** argv);

namespace detail {
// For the tests that hold the two readings to the same result: parse_command_line
// with the parser run on every line, and the reading without it (nothing when
// the line needs the parser, which parse_command_line then runs).
std::expected<Cli, Stop> parse_command_line_with_parser(std::span<const std::string_view> args);
std::optional<std::expected<Cli, Stop>> parse_command_line_without_parser(std::span<const std::string_view> args);
}  // namespace detail

// The command words of a parsed command: "field set", "history", "daemon start".
std::string command_path(const Cmd& cmd);

}  // namespace tresk::cli
