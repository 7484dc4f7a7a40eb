#pragma once
// The whole program: logging (TRESK_LOG, default warn), the argument list,
// the mode, and the one place where errors are printed ("tresk-exec: " and
// the message with its causes joined by ": ", status 2).

#include <expected>
#include <span>
#include <string>

#include "tresk/base/error.hpp"

namespace tresk::exec {

// Parses `argv` (program name first) and runs the mode; the exit status or
// the error main prints.
std::expected<int, base::Error> run(std::span<const std::string> argv);

int exec_main(int argc, char** argv);

}  // namespace tresk::exec
