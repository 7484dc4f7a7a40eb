/*
 * Turns the words of a command line into a Route, one Level for each command from the root down,
 * or into a Halt that ends the walk early. The loop in run hands one word at a time to step, which
 * picks a handler by the word's look and by what earlier words have set. Handlers share the cursor
 * next_, so an option or `help` can consume the words after it, and they answer nullopt to go on
 * or a Halt to stop. Once the words run out, finish fills secrets from the environment and then
 * checks the required ones.
 */
#include "router.hpp"

#include <cstdlib>
#include <utility>

#include "values.hpp"

namespace tresk::cli::route {
namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::Form;

// The positional arguments of a command, in order.
std::vector<std::size_t> positional_args(const CommandSpec& c) {
  // The result holds indexes into c.args, not positions among the positionals: with args {option,
  // positional, option, positional} it is {1, 3}.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i].form == Form::Positional) out.push_back(i);
  }
  return out;
}

bool takes_every_remaining_word(const ArgSpec& a) { return a.arity == grammar::Arity::OneOrMore; }

// A lone "-" has size 1 and so counts as an ordinary word, while "-5" counts as an option.
bool looks_like_option(std::string_view w) { return w.size() > 1 && w.front() == '-'; }

std::string quoted(std::string_view w) { return "'" + values::shown(w) + "'"; }

// Good for a single run, because run moves route_ out and next_ is not rewound. Levels and halts
// point at the CommandSpecs rather than copying them, so the command tree must outlive the result.
class Walker {
 public:
  Walker(const CommandSpec& root, std::span<const std::string_view> args, std::vector<std::string_view>* secret_words)
      : root_(root), args_(args), secret_words_(secret_words) {
    // Entering the root here means levels is not empty when current() calls back() on it.
    enter(root);
  }

  std::expected<Route, Halt> run() {
    while (next_ < args_.size()) {
      const std::string_view w = args_[next_++];
      if (auto halt = step(w)) return std::unexpected(std::move(*halt));
    }
    if (auto halt = finish()) return std::unexpected(std::move(*halt));
    return std::move(route_);
  }

 private:
  Level& current() { return route_.levels.back(); }
  const CommandSpec& shape() { return *current().shape; }

  // Makes c the current command. The slot fields describe the last level only, so they start
  // afresh here, while dashdash_ is left alone.
  void enter(const CommandSpec& c) {
    Level l;
    l.shape = &c;
    // One empty entry per argument, so that secrets can be indexed by argument index without a
    // bounds check.
    l.secrets.resize(c.args.size());
    route_.levels.push_back(std::move(l));
    positional_slots_ = positional_args(c);
    positionals_given_ = 0;
    trailing_started_ = false;
    // The command's own name has already been consumed, so this is the index of the first word
    // after it; finish compares it with the end of the line.
    entered_at_ = next_;
  }

  std::vector<const CommandSpec*> path() const {
    std::vector<const CommandSpec*> out;
    for (const auto& l : route_.levels) out.push_back(l.shape);
    return out;
  }

  Halt usage(std::string message) const { return Halt{Halt::What::Usage, path(), std::move(message)}; }
  Halt halt(Halt::What what) const { return Halt{what, path(), {}}; }

  std::optional<Halt> step(std::string_view w) {
    // Tested before everything else, so that even a "--" among the trailing words is kept as a
    // word.
    if (trailing_started_) {
      current().trailing.emplace_back(w);
      return std::nullopt;
    }
    // Comes before the option tests, so in `-- --limit` the second word is a positional.
    if (dashdash_) return positional(w);
    if (w == "--") {
      dashdash_ = true;
      return std::nullopt;
    }
    if (w.starts_with("--")) return long_option(w);
    if (looks_like_option(w)) return short_option(w);
    return word(w);
  }

  std::optional<Halt> long_option(std::string_view w) {
    std::string_view name = w.substr(2);
    std::optional<std::string_view> attached;
    // Splits at the first '=' only: `--name=a=b` gives the value "a=b", and `--name=` gives an
    // empty value, which is not the same as none.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help" || (name == "version" && route_.levels.size() == 1)) {
      if (attached)
        return usage("unexpected value " + quoted(*attached) + " for '--" + std::string(name) +
                     "' found; no more were expected");
      return halt(name == "help" ? Halt::What::LongHelp : Halt::What::Version);
    }
    auto found = find_option(name);
    if (!found) return unknown_option(w);
    return option(found->first, found->second, attached);
  }

  std::optional<Halt> short_option(std::string_view w) {
    // The caller has checked looks_like_option, so a second character exists.
    const char c = w[1];
    std::string_view rest = w.substr(2);
    if (c == 'h' && rest.empty()) return halt(Halt::What::Help);
    if (c == 'V' && rest.empty() && route_.levels.size() == 1) return halt(Halt::What::Version);
    auto idx = shape().find_short(c);
    if (!idx) return unknown_option(w);
    std::optional<std::string_view> attached;
    // `-n5` and `-n=5` both give "5". Short flags are not bundled: in `-ab` the "b" is the
    // attached value of `a`, which is refused if `a` is a flag.
    if (!rest.empty()) attached = rest.starts_with('=') ? rest.substr(1) : rest;
    return option(route_.levels.size() - 1, *idx, attached);
  }

  // A command's own option first, then a global one of the root.
  std::optional<std::pair<std::size_t, std::size_t>> find_option(std::string_view name) {
    if (auto idx = shape().find_long(name)) return std::pair{route_.levels.size() - 1, *idx};
    if (auto idx = root_.find_long(name); idx && (route_.levels.size() == 1 || root_.args[*idx].global)) {
      return std::pair{std::size_t{0}, *idx};
    }
    return std::nullopt;
  }

  std::optional<Halt> unknown_option(std::string_view w) {
    // Under trailing words an undeclared option is a value.
    if (shape().settings.trailing_words) return positional(w);
    // Only the name: what follows a `=` may be a mistyped passphrase.
    if (w.starts_with("--")) w = w.substr(0, w.find('='));
    std::string message = "unexpected argument " + quoted(w) + " found";
    // The tip is given only where the command has a positional that could take the word.
    if (!positional_slots_.empty()) {
      message += "\n\n  tip: to pass " + quoted(w) + " as a value, use '-- " + values::shown(w) + "'";
    }
    return usage(std::move(message));
  }

  // The level is passed in because a global option belongs to level 0 even when a deeper command
  // is current.
  std::optional<Halt> option(std::size_t level, std::size_t idx, std::optional<std::string_view> attached) {
    Level& target = route_.levels[level];
    const ArgSpec& a = target.shape->args[idx];
    const std::string display = grammar::display_name(a);
    if (!a.takes_value()) {
      if (attached) {
        return usage("unexpected value " + quoted(*attached) + " for '" + display + "' found; no more were expected");
      }
      // Stored under the long name whichever spelling was typed, so the parser meets one form.
      target.words.push_back("--" + grammar::long_name(a));
      return std::nullopt;
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else {
      const std::string missing = "a value is required for '" + display + "' but none was supplied";
      if (next_ >= args_.size()) return usage(missing);
      const std::string_view candidate = args_[next_];
      if (looks_like_option(candidate)) {
        // The word may be the secret itself, so it is not quoted back as it is for other options.
        if (a.secret) return usage(missing);
        return usage(missing + "\n\n  tip: to pass " + quoted(candidate) + " as the value, use '--" +
                     grammar::long_name(a) + "=" + values::shown(candidate) + "'");
      }
      value = candidate;
      ++next_;
    }
    if (a.secret) {
      // Recorded before the checks below, since either of them can halt and the caller must still
      // learn of the value.
      if (secret_words_) secret_words_->push_back(value);
      if (target.secrets[idx]) return usage("the argument '" + display + "' cannot be used multiple times");
      if (auto why = values::refusal(a, value)) return usage(std::move(*why));
      target.secrets[idx].emplace(value);
      return std::nullopt;
    }
    target.words.push_back("--" + grammar::long_name(a));
    target.words.emplace_back(value);
    return std::nullopt;
  }

  // A word that is no option: a sub-command's name, `help`, or a positional.
  std::optional<Halt> word(std::string_view w) {
    const CommandSpec& c = shape();
    // Once a positional has been given, a word equal to a sub-command's name is just another
    // positional.
    if (!c.subs.empty() && positionals_given_ == 0) {
      if (w == "help") return help_command();
      if (const CommandSpec* sub = c.find_sub(w)) {
        // Must be set before enter, which pushes a new level and so changes what current() refers
        // to.
        current().sub = index_of(c, sub);
        enter(*sub);
        return std::nullopt;
      }
      // A command that also has positionals takes the unknown word as one of them instead.
      if (positional_slots_.empty()) return unknown_subcommand(c, w);
    }
    return positional(w);
  }

  // Compares addresses, so sub must be an entry of c.subs itself; anything else aborts.
  static std::size_t index_of(const CommandSpec& c, const CommandSpec* sub) {
    for (std::size_t i = 0; i < c.subs.size(); ++i) {
      if (c.subs[i] == sub) return i;
    }
    std::abort();
  }

  Halt unknown_subcommand(const CommandSpec& c, std::string_view w) const {
    std::string message = "unrecognized subcommand " + quoted(w);
    std::vector<std::string_view> names;
    for (const CommandSpec* s : c.subs) names.push_back(s->name);
    const auto best = values::most_similar(names, w);
    if (best) message += "\n\n  tip: a similar subcommand exists: '" + std::string(*best) + "'";
    return usage(std::move(message));
  }

  // `help [COMMAND]...`: the long help of the command they name.
  std::optional<Halt> help_command() {
    // Starts from the commands already entered, so `a help b` shows the help of `a b`. It consumes
    // the rest of the line without entering any level.
    std::vector<const CommandSpec*> target = path();
    while (next_ < args_.size()) {
      const std::string_view w = args_[next_++];
      if (looks_like_option(w)) {
        return Halt{Halt::What::Usage, target, "unexpected argument " + quoted(w) + " found"};
      }
      const CommandSpec* sub = target.back()->find_sub(w);
      if (!sub) {
        return Halt{Halt::What::Usage, target, "unrecognized subcommand " + quoted(w)};
      }
      target.push_back(sub);
    }
    return Halt{Halt::What::LongHelp, std::move(target), {}};
  }

  // Fills the slots in order. With one single slot and a variadic one, and no trailing words, `x y
  // z` puts x in the first and y in the second; z then finds both taken and is appended because
  // the last is variadic.
  std::optional<Halt> positional(std::string_view w) {
    if (positionals_given_ >= positional_slots_.size()) {
      // Every slot is taken; only a variadic last one keeps taking words.
      if (positional_slots_.empty() || !takes_every_remaining_word(shape().args[positional_slots_.back()])) {
        return usage("unexpected argument " + quoted(w) + " found");
      }
      current().positionals.emplace_back(w);
      return std::nullopt;
    }
    const ArgSpec& slot = shape().args[positional_slots_[positionals_given_]];
    if (shape().settings.trailing_words && takes_every_remaining_word(slot)) {
      // positionals_given_ stays as it is, because from here on step sends every word straight to
      // trailing.
      trailing_started_ = true;
      current().trailing.emplace_back(w);
      return std::nullopt;
    }
    ++positionals_given_;
    current().positionals.emplace_back(w);
    return std::nullopt;
  }

  std::optional<Halt> finish() {
    const Level& last = current();
    // True only if nothing followed the command's name. After `group --flag` the two indexes
    // differ and no help is forced.
    if (last.shape->settings.sub_required && last.sub == kNoSub && entered_at_ == args_.size()) {
      return halt(Halt::What::BareHelp);
    }
    // Secrets named by an environment variable, when not given.
    for (auto& level : route_.levels) {
      for (std::size_t i = 0; i < level.shape->args.size(); ++i) {
        const ArgSpec& a = level.shape->args[i];
        // A value from the command line wins over the environment.
        if (!a.secret || a.env.empty() || level.secrets[i]) continue;
        const char* env = std::getenv(std::string(a.env).c_str());
        // A variable that is set but empty counts as not given.
        if (env == nullptr || *env == '\0') continue;
        if (values::refusal(a, env)) {
          return usage("invalid UTF-8 was detected in the environment variable " + std::string(a.env));
        }
        level.secrets[i].emplace(std::string_view(env));
      }
    }
    // The parser never sees a secret, so a required one is checked here.
    for (auto& level : route_.levels) {
      for (std::size_t i = 0; i < level.shape->args.size(); ++i) {
        const ArgSpec& a = level.shape->args[i];
        // Runs after the environment pass over all levels, so a variable can satisfy a required
        // secret.
        if (a.secret && a.required && !level.secrets[i]) return usage("--" + grammar::long_name(a) + " is required");
      }
    }
    return std::nullopt;
  }

  const CommandSpec& root_;
  std::span<const std::string_view> args_;
  std::vector<std::string_view>* secret_words_;
  // Index of the next unread word; it only moves forward.
  std::size_t next_ = 0;
  Route route_;
  // Holds for the rest of the line, across levels.
  bool dashdash_ = false;
  // Of the current (last) level.
  std::vector<std::size_t> positional_slots_;
  std::size_t positionals_given_ = 0;
  bool trailing_started_ = false;
  std::size_t entered_at_ = 0;
};

}  // namespace

// With a null secret_words the values are still read into the route but not listed.
std::expected<Route, Halt> walk(const CommandSpec& root, std::span<const std::string_view> args,
                                std::vector<std::string_view>* secret_words) {
  return Walker(root, args, secret_words).run();
}

}  // namespace tresk::cli::route
