// First: it must come before anything that includes <iostream>.
#include "cli11.hpp"
#include "tresk/cli/parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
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
// parser never splits or guesses.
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
    if (a.required) o->required();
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
  const auto relate = [&](std::string_view ids, auto&& link) {
    while (!ids.empty()) {
      const auto end = ids.find(' ');
      const auto id = ids.substr(0, end);
      ids = end == std::string_view::npos ? std::string_view{} : ids.substr(end + 1);
      auto other = c.find_id(id);
      if (!other || options[*other] == nullptr) std::abort();  // a declaration names no argument of its command
      link(options[*other]);
    }
  };
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (options[i] == nullptr) continue;
    relate(c.args[i].conflicts, [&](CLI::Option* other) { options[i]->excludes(other); });
    relate(c.args[i].needs, [&](CLI::Option* other) { options[i]->needs(other); });
  }
  if (c.settings.sub_required) app.require_subcommand(1);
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

// True when the parser has nothing to read: no words at any level, and no
// argument it would fill or insist on by itself (a required one, one taken
// from a variable that is set, a sub-command that must follow). What it would
// accept is then known: no value for any argument. Building it costs more
// than the rest of a short command such as `tresk status` (CLI11 also sets
// up the C++ locale for it), so such a line is read without it.
bool nothing_to_parse(const route::Route& r) {
  if (!r.levels.back().positionals.empty()) return false;
  for (const route::Level& level : r.levels) {
    if (!level.words.empty()) return false;
    if (level.shape->settings.sub_required && level.sub == route::kNoSub) return false;
    for (const ArgSpec& a : level.shape->args) {
      if (kept_by_walk(*level.shape, a)) continue;
      if (a.required) return false;
      if (!a.env.empty()) {
        const char* value = std::getenv(std::string(a.env).c_str());
        if (value != nullptr && *value != '\0') return false;
      }
    }
  }
  return true;
}

// Each level's words: what the parser accepted for its own arguments (no
// values when it was not run), the walk's secrets and trailing words as they
// are. `options` holds the parser's option per argument, none for the walk's.
read::Levels collect_levels(route::Route& r, const std::vector<std::vector<CLI::Option*>>* options) {
  read::Levels levels(r.levels.size());
  for (std::size_t d = 0; d < r.levels.size(); ++d) {
    route::Level& routed = r.levels[d];
    read::Level& out = levels[d];
    out.sub = routed.sub;
    out.words.resize(routed.shape->args.size());
    out.secrets = std::move(routed.secrets);
    for (std::size_t i = 0; i < routed.shape->args.size(); ++i) {
      const ArgSpec& a = routed.shape->args[i];
      if (!kept_by_walk(*routed.shape, a)) {
        if (options != nullptr) out.words[i] = (*options)[d][i]->results();
      } else if (!a.secret) {
        out.words[i] = std::move(routed.trailing);
      }
    }
  }
  return levels;
}

// Runs the parser over the routed words and collects what it accepted.
std::expected<read::Levels, Stop> parse_routed(route::Route& r) {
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

  return collect_levels(r, &options);
}

template <class R>
void append_path(const R& r, std::string& out) {
  using D = grammar::Declared<R>;
  if (!out.empty()) out += ' ';
  out += D::shape.name;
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
  if (!always_parse && nothing_to_parse(*routed)) {
    auto levels = collect_levels(*routed, nullptr);
    return read::record<Cli>(levels, 0);
  }
  auto levels = parse_routed(*routed);
  if (!levels) return std::unexpected(std::move(levels.error()));
  return read::record<Cli>(*levels, 0);
}

}  // namespace

std::expected<Cli, Stop> parse_command_line(std::span<const std::string_view> args) {
  return parse_words(args, nullptr);
}

namespace detail {
std::expected<Cli, Stop> parse_command_line_with_parser(std::span<const std::string_view> args) {
  return parse_words(args, nullptr, /*always_parse=*/true);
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
