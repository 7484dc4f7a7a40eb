// First: it must come before anything that includes <iostream>.
#include "cli11.hpp"
#include "tresk/cli/parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "help.hpp"
#include "read.hpp"
#include "router.hpp"
#include "values.hpp"

namespace tresk::cli {
namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::Form;

// A word the declaration refuses. Raised from inside the parser's checks so
// that the message reaches the user as written; the parser would put its own
// name for the argument in front.
class Refused : public CLI::ParseError {
 public:
  explicit Refused(std::string message) : ParseError("Refused", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// Secrets and trailing words stay with the walk and never reach the parser.
bool kept_by_walk(const CommandSpec& c, const ArgSpec& a) {
  return a.secret || (c.settings.trailing_words && a.arity == grammar::Arity::OneOrMore);
}

// The parser's view of one command: its own arguments, declared from its
// declaration. A variadic positional is told how many words the walk gave it, so the
// parser never splits or guesses. What is required and how arguments relate
// are checked afterwards by `requirement_error`, in declaration order.
std::vector<CLI::Option*> declare(CLI::App& app, const CommandSpec& c, const route::Level& routed) {
  app.set_help_flag();  // -h and --help were answered by the walk
  std::vector<CLI::Option*> options(c.args.size(), nullptr);
  std::size_t positionals_before = 0;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const ArgSpec& a = c.args[i];
    if (kept_by_walk(c, a)) continue;
    CLI::Option* o = nullptr;
    switch (a.form) {
      case Form::Flag: o = app.add_flag("--" + grammar::long_name(a)); break;
      case Form::Option: o = app.add_option("--" + grammar::long_name(a)); break;
      case Form::Positional: o = app.add_option(grammar::value_name(a)); break;
    }
    if (a.form == Form::Positional && a.arity == grammar::Arity::OneOrMore) {
      const std::size_t given =
          routed.positionals.size() > positionals_before ? routed.positionals.size() - positionals_before : 0;
      o->expected(static_cast<int>(std::max<std::size_t>(given, 1)));
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      o->multi_option_policy(a.arity == grammar::Arity::One ? CLI::MultiOptionPolicy::Throw
                                                            : CLI::MultiOptionPolicy::TakeAll);
    }
    if (a.form == Form::Positional) ++positionals_before;
    if (!a.env.empty()) o->envname(std::string(a.env));
    if (a.takes_value()) {
      o->check(CLI::Validator(
          [&a](std::string& word) -> std::string {
            if (auto why = values::refusal(a, word)) throw Refused(std::move(*why));
            return {};
          },
          "", ""));
    }
    options[i] = o;
  }
  return options;
}

std::vector<const CommandSpec*> path_of(const route::Route& r) {
  std::vector<const CommandSpec*> out;
  for (const auto& l : r.levels) out.push_back(l.shape);
  return out;
}

Stop stop_for(const route::Halt& h) {
  switch (h.what) {
    case route::Halt::What::Help: return Stop{0, help::page(h.path, help::Form::Short)};
    case route::Halt::What::LongHelp: return Stop{0, help::page(h.path, help::Form::Long)};
    case route::Halt::What::Version: return Stop{0, help::version(*h.path.front())};
    case route::Halt::What::BareHelp: return Stop{2, help::page(h.path, help::Form::Short)};
    case route::Halt::What::Usage: return Stop{2, help::usage_error(h.path, h.message)};
  }
  std::abort();
}

// The words each argument of each level was given: [level][argument].
using Given = std::vector<std::vector<std::vector<std::string>>>;

// The words the parser would accept for each argument, read without it, or
// nothing when the parser might answer otherwise: a word it would refuse, a
// value given too often, or a shape this reading does not know. The parser
// then reads the line and gives its own error. Building the
// parser costs more than the rest of a short command such as `tresk get`
// (CLI11 also sets up the C++ locale for it), so a plain line is read here.
std::optional<Given> read_without_parser(const route::Route& r) {
  Given given(r.levels.size());
  for (std::size_t d = 0; d < r.levels.size(); ++d) {
    const route::Level& level = r.levels[d];
    const CommandSpec& c = *level.shape;
    auto& words = given[d];
    words.resize(c.args.size());
    // Only the last level's positionals reach the parser.
    if (d + 1 < r.levels.size() && !level.positionals.empty()) return std::nullopt;
    for (std::size_t k = 0; k < level.words.size();) {
      const std::string_view w = level.words[k++];
      if (!w.starts_with("--")) return std::nullopt;
      const auto idx = c.find_long(w.substr(2));
      if (!idx) return std::nullopt;
      const ArgSpec& a = c.args[*idx];
      if (kept_by_walk(c, a) || a.form == Form::Positional) return std::nullopt;
      if (!a.takes_value()) {
        words[*idx].emplace_back("true");
        continue;
      }
      if (k >= level.words.size()) return std::nullopt;
      words[*idx].push_back(level.words[k++]);
    }
    std::size_t next = 0;
    bool variadic_seen = false;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      if (a.form != Form::Positional || kept_by_walk(c, a)) continue;
      if (variadic_seen) return std::nullopt;  // a positional after a variadic one
      if (a.arity == grammar::Arity::OneOrMore) {
        variadic_seen = true;
        words[i].assign(level.positionals.begin() + static_cast<std::ptrdiff_t>(next), level.positionals.end());
        next = level.positionals.size();
      } else if (next < level.positionals.size()) {
        words[i].push_back(level.positionals[next++]);
      }
    }
    if (next != level.positionals.size()) return std::nullopt;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      if (kept_by_walk(c, a) || a.env.empty() || !words[i].empty()) continue;
      const char* value = std::getenv(std::string(a.env).c_str());
      if (value == nullptr || *value == '\0') continue;
      if (!a.takes_value()) return std::nullopt;
      words[i].emplace_back(value);
    }
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      if (kept_by_walk(c, a) || words[i].empty()) continue;
      if (words[i].size() > 1 && a.arity == grammar::Arity::One) return std::nullopt;
      if (a.takes_value()) {
        for (const std::string& word : words[i]) {
          if (values::refusal(a, word)) return std::nullopt;
        }
      }
    }
  }
  return given;
}

// What the line lacks, as the parser words it: per command from the root
// down, per argument in declaration order, a required one missing, then a
// companion it needs, then one it conflicts with (either side declaring the
// conflict); then a sub-command that must follow. The parser's own checks
// order related arguments by their addresses in memory, so with two
// conflicts given its message could name either; this names the first.
std::optional<std::string> requirement_error(const route::Route& r, const Given& given) {
  for (std::size_t d = 0; d < r.levels.size(); ++d) {
    const CommandSpec& c = *r.levels[d].shape;
    const auto& words = given[d];
    const auto name = [&](std::size_t i) {
      const ArgSpec& a = c.args[i];
      return a.form == Form::Positional ? grammar::value_name(a) : "--" + grammar::long_name(a);
    };
    const auto names = [&](std::string_view ids, std::size_t i) {
      while (!ids.empty()) {
        const auto end = ids.find(' ');
        if (c.args[i].id == ids.substr(0, end)) return true;
        ids = end == std::string_view::npos ? std::string_view{} : ids.substr(end + 1);
      }
      return false;
    };
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      if (kept_by_walk(c, a)) continue;
      const bool given_here = !words[i].empty();
      if (a.required && !given_here) return name(i) + " is required";
      if (!given_here) continue;
      for (std::size_t j = 0; j < c.args.size(); ++j) {
        if (names(a.needs, j) && words[j].empty()) return name(i) + " requires " + name(j);
      }
      for (std::size_t j = 0; j < c.args.size(); ++j) {
        if ((names(a.conflicts, j) || names(c.args[j].conflicts, i)) && !words[j].empty()) {
          return name(i) + " excludes " + name(j);
        }
      }
    }
    if (c.settings.sub_required && r.levels[d].sub == route::kNoSub) return "A subcommand is required";
  }
  return std::nullopt;
}

// Each level's words: what the parser accepted for its own arguments (`given`,
// moved from), the walk's secrets and trailing words as they are.
read::Levels collect_levels(route::Route& r, Given& given) {
  read::Levels levels(r.levels.size());
  for (std::size_t d = 0; d < r.levels.size(); ++d) {
    route::Level& routed = r.levels[d];
    read::Level& out = levels[d];
    out.sub = routed.sub;
    out.shape = routed.shape;
    out.words.resize(routed.shape->args.size());
    out.secrets = std::move(routed.secrets);
    for (std::size_t i = 0; i < routed.shape->args.size(); ++i) {
      const ArgSpec& a = routed.shape->args[i];
      if (!kept_by_walk(*routed.shape, a)) {
        out.words[i] = std::move(given[d][i]);
      } else if (!a.secret) {
        out.words[i] = std::move(routed.trailing);
      }
    }
  }
  return levels;
}

// Runs the parser over the routed words and collects what it accepted.
std::expected<Given, Stop> parse_routed(route::Route& r) {
  auto root =
      std::make_unique<CLI::App>(std::string(r.levels.front().shape->help), std::string(r.levels.front().shape->name));
  std::vector<std::vector<CLI::Option*>> options;
  std::vector<std::string> words;
  CLI::App* app = root.get();
  for (std::size_t d = 0; d < r.levels.size(); ++d) {
    const route::Level& level = r.levels[d];
    if (d > 0) {
      app = app->add_subcommand(std::string(level.shape->name), std::string(level.shape->help));
      words.emplace_back(level.shape->name);
    }
    options.push_back(declare(*app, *level.shape, level));
    words.insert(words.end(), level.words.begin(), level.words.end());
  }
  if (!r.levels.back().positionals.empty()) {
    words.emplace_back("--");
    words.insert(words.end(), r.levels.back().positionals.begin(), r.levels.back().positionals.end());
  }
  std::reverse(words.begin(), words.end());
  try {
    root->parse(words);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(Stop{2, help::usage_error(path_of(r), e.what())});
  }
  Given given(options.size());
  for (std::size_t d = 0; d < options.size(); ++d) {
    given[d].resize(options[d].size());
    for (std::size_t i = 0; i < options[d].size(); ++i) {
      if (options[d][i] != nullptr) given[d][i] = options[d][i]->results();
    }
  }
  return given;
}

// The record of a routed line, from the words its arguments were given.
std::expected<Cli, Stop> finish_reading(route::Route& r, Given& given) {
  if (auto why = requirement_error(r, given)) return std::unexpected(Stop{2, help::usage_error(path_of(r), *why)});
  auto levels = collect_levels(r, given);
  return read::record<Cli>(levels, 0);
}

template <class R>
void append_path(const R& r, std::string& out) {
  using D = grammar::Declared<R>;
  if (!out.empty()) out += ' ';
  constexpr std::string_view name = D::decl.name;
  out += name;
  if constexpr (!std::is_void_v<typename D::Group>) {
    const auto& group = r.*(D::decl.group_member);
    if constexpr (requires { group.has_value(); }) {
      if (group) std::visit([&](const auto& sub) { append_path(sub, out); }, *group);
    } else {
      std::visit([&](const auto& sub) { append_path(sub, out); }, group);
    }
  }
}

}  // namespace

namespace {

std::expected<Cli, Stop> parse_words(std::span<const std::string_view> args,
                                     std::vector<std::string_view>* secret_words, bool always_parse = false) {
  auto routed = route::walk(grammar::spec_of<Cli>(), args, secret_words);
  if (!routed) return std::unexpected(stop_for(routed.error()));
  if (!always_parse) {
    if (auto given = read_without_parser(*routed)) return finish_reading(*routed, *given);
  }
  auto given = parse_routed(*routed);
  if (!given) return std::unexpected(std::move(given.error()));
  return finish_reading(*routed, *given);
}

}  // namespace

std::expected<Cli, Stop> parse_command_line(std::span<const std::string_view> args) {
  return parse_words(args, nullptr);
}

namespace detail {
std::expected<Cli, Stop> parse_command_line_with_parser(std::span<const std::string_view> args) {
  return parse_words(args, nullptr, /*always_parse=*/true);
}

std::optional<std::expected<Cli, Stop>> parse_command_line_without_parser(std::span<const std::string_view> args) {
  auto routed = route::walk(grammar::spec_of<Cli>(), args, nullptr);
  if (!routed) return std::unexpected(stop_for(routed.error()));
  auto given = read_without_parser(*routed);
  if (!given) return std::nullopt;
  return finish_reading(*routed, *given);
}
}  // namespace detail

std::expected<Cli, Stop> parse_command_line(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<std::string_view> secret_words;
  auto cli = parse_words(args, &secret_words);
  // The views point into argv's own strings, which the process may write;
  // `ps` and /proc/<pid>/cmdline show what is there from now on.
  for (std::string_view word : secret_words) base::secure_zero(const_cast<char*>(word.data()), word.size());
  return cli;
}

std::string command_path(const Cmd& cmd) {
  std::string out;
  std::visit([&](const auto& c) { append_path(c, out); }, cmd);
  return out;
}

}  // namespace tresk::cli
