#pragma once
// The external command-line tools an import runs (`op`, `doppler`): finding
// them on PATH and running them with an argument vector, never through a
// shell, their standard output captured into a zeroing buffer.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresk/base/run.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/import/error.hpp"

namespace tresk::import {

struct ExternalTool {
  std::string_view name;     // the program looked up on PATH
  std::string_view missing;  // the two lines printed when it is not there
};

inline constexpr ExternalTool kOpTool{
    "op",
    "error: the 1Password CLI `op` was not found on PATH\n"
    "install it (https://developer.1password.com/docs/cli/get-started/), sign in with `op signin`, "
    "then run the import again\n"};

inline constexpr ExternalTool kDopplerTool{
    "doppler",
    "error: the Doppler CLI `doppler` was not found on PATH\n"
    "install it (https://docs.doppler.com/docs/install-cli), sign in with `doppler login`, "
    "then run the import again\n"};

// The shared PATH lookup.
using base::find_on_path;

// The tool's path; when it is not on PATH, writes its two lines to standard
// error and ends the process with exit status 2.
std::filesystem::path ensure_on_path(const ExternalTool& tool);

// Runs `program` with `args` (argv[0] is the program's file name) and
// returns what it wrote on standard output. Standard input is /dev/null;
// standard error stays the caller's, so the tool can explain itself. A tool that
// cannot be started, exits with a status other than 0, is killed or prints
// more than 256 MiB is an error naming the command (never its output).
std::expected<base::SecretString, ImportError> run_tool(const std::filesystem::path& program,
                                                        std::span<const std::string> args);

}  // namespace tresk::import
