#pragma once
// The first pass over a command line: which words name sub-commands and which
// belong to each command on the way. It covers what the parser library cannot
// express and leaves the rest to it:
//
// - sub-command names count only in the first positional place of a command
//   (and, for `history`, only while nothing of its own was given), and a
//   `help` word there asks for help on the commands named after it;
// - global options are taken out wherever they stand and handed to the root;
//   a command's own option of the same name wins over a global one;
// - `-V`/`--version` exists on the root only;
// - an option's value that begins with a hyphen must be attached with `=`
//   (so `--limit -1` is refused rather than read), and flags take no value;
// - after `--` every word is positional and names no sub-command;
// - trailing words (`run`, `capture`): hyphenated words are values, and once
//   the last positional has begun every later word is kept unchanged;
// - secret values (the passphrase) are copied straight into secret buffers
//   and never reach the parser or a message;
// - a group given with nothing after it asks for its help as a usage error.
//
// The parser then sees each option as "--long" and, for one with a value, the
// value as the next word (empty ones included), and the positionals after a
// "--", so it never has to guess what a word is.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/cli/grammar.hpp"

namespace tresk::cli::route {

inline constexpr std::size_t kNoSub = static_cast<std::size_t>(-1);

struct Level {
  const grammar::CommandSpec* shape = nullptr;
  std::vector<std::string> words;                          // for the parser: "--long" [value], in order
  std::vector<std::string> positionals;                    // in order, not the trailing ones
  std::vector<std::string> trailing;                       // the words of the trailing positional
  std::vector<std::optional<base::SecretString>> secrets;  // by argument index
  std::size_t sub = kNoSub;                                // index of the chosen sub-command
};

struct Route {
  std::vector<Level> levels;
};

// A command line that ends before parsing.
struct Halt {
  enum class What {
    Help,      // -h: short help on standard output
    LongHelp,  // --help or `help`: long help on standard output
    Version,
    BareHelp,  // nothing after a command that needs more: its help, as a usage error
    Usage,     // a usage error with `message`
  };
  What what = What::Usage;
  std::vector<const grammar::CommandSpec*> path;  // root first; the command concerned last
  std::string message;
};

// Walks `args` (the words after the program's name) through the tree under
// `root`. Environment fallbacks of secret arguments are read here as well.
// `secret_words`, when given, receives the secret values as views into
// `args` (the part after `=` of an attached one), whether the walk halts or
// not, so that the caller can wipe them where they came from.
std::expected<Route, Halt> walk(const grammar::CommandSpec& root, std::span<const std::string_view> args,
                                std::vector<std::string_view>* secret_words = nullptr);

}  // namespace tresk::cli::route
