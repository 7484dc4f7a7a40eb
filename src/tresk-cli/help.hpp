#pragma once
// Help pages, usage lines and usage errors, drawn from the declaration. A path
// is the chain of commands from the root to the one concerned.

#include <span>
#include <string>
#include <string_view>

#include "tresk/cli/grammar.hpp"

namespace tresk::cli::help {

using Path = std::span<const grammar::CommandSpec* const>;

enum class Form {
  Short,  // -h: one line per argument
  Long,   // --help: the long help, each argument's texts in paragraphs, list values with their own help
};

// The whole page, ending in a line end.
std::string page(Path path, Form form);

// "Usage: tresk add [OPTIONS] <NAME>"; two lines for a command whose
// arguments and sub-commands exclude one another.
std::string usage(Path path);

// "error: <message>", the usage line and the pointer to --help.
std::string usage_error(Path path, std::string_view message);

// "tresk 1.8.0" and a line end.
std::string version(const grammar::CommandSpec& root);

}  // namespace tresk::cli::help
