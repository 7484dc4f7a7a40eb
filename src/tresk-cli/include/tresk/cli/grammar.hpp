#pragma once
// The command line of `tresk`, declared once as data.
//
// Every command is a record whose static `cli_command()` names the command,
// gives its help texts and settings and lists its arguments, each bound to the
// member that receives its value. The parser, the help pages and the reading
// of a parsed line into records all follow from that one declaration, the
// way the JSON records follow from `json_fields()`:
//
//   struct Delete {
//     std::string name;
//     bool purge = false;
//
//     static constexpr auto cli_command() {
//       using namespace grammar;
//       return command("delete", "Soft-delete a secret ...")
//           .args(pos("name", &Delete::name),
//                 flag("purge", &Delete::purge).help("Skip the trash ..."));
//     }
//   };
//
// A member's C++ type gives the argument's value type and count: `T` is one
// required value (or a defaulted one with `.def(...)`), `std::optional<T>` an
// optional one, `std::vector<T>` a repeatable option or, for a positional,
// every remaining word; `bool` is a flag. Texts are `std::string` (UTF-8),
// paths `std::filesystem::path` (bytes as the OS passed them), secrets
// `base::SecretString` (never held by the parser's buffers); integers are read
// at the member's width, list values are enums with a `ValueListOf`.
//
// A command with sub-commands binds its `cmd` member with `.group(...)`: a
// `std::variant` of the sub-command records (one required) or an optional one.
// The variant's order is the declaration order, shown in help.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::cli::grammar {

enum class Form : std::uint8_t { Positional, Option, Flag };

// One value; one per occurrence (options); or every remaining word
// (positionals).
enum class Arity : std::uint8_t { One, Repeated, OneOrMore };

// How a word becomes a value. Raw words and paths are kept byte for byte;
// texts must be UTF-8; integers are decimal, read at their width (`Usize` is
// the machine word); lists and booleans match their words exactly.
enum class Kind : std::uint8_t { Flag, Text, Path, Raw, U32, I64, U64, Usize, List, Bool };

// A text of the declaration, held by one pointer to its literal (which ends
// in a NUL) rather than a pointer and a length. The declaration's tables are
// data the loader relocates word by word at every start, so each word saved
// in them is start-up time saved.
class Text {
 public:
  constexpr Text() = default;
  // `s` must be a literal or a whole one's view: what follows it is a NUL.
  constexpr Text(std::string_view s) : data_(s.empty() ? nullptr : s.data()) {
    if (std::is_constant_evaluated() && !s.empty() && s.data()[s.size()] != '\0') throw "a text that is no literal";
  }
  constexpr Text(const char* s) : Text(std::string_view(s)) {}

  constexpr std::string_view view() const { return data_ == nullptr ? std::string_view{} : std::string_view(data_); }
  constexpr operator std::string_view() const { return view(); }
  constexpr bool empty() const { return data_ == nullptr; }
  constexpr std::size_t size() const { return view().size(); }
  constexpr const char* data() const { return data_ == nullptr ? "" : data_; }
  constexpr auto begin() const { return view().begin(); }
  constexpr auto end() const { return view().end(); }
  friend constexpr bool operator==(Text a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, Text t);  // for test messages

 private:
  const char* data_ = nullptr;
};

struct ListEntry {
  Text name;
  Text help;  // empty: none
};

// A closed list of words. Entry i stands for enumerator i of the enum that
// holds the value.
struct ValueList {
  std::string_view name;
  std::span<const ListEntry> entries;

  constexpr bool has_help() const {
    for (const auto& e : entries) {
      if (!e.help.empty()) return true;
    }
    return false;
  }
  // The index of the entry whose name is `word`, byte for byte.
  constexpr std::optional<std::size_t> find(std::string_view word) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == word) return i;
    }
    return std::nullopt;
  }
};

// Specialised for each enum that a list value is read into:
//   template <> struct ValueListOf<proto::SecretKind> { static constexpr const ValueList& list = kSecretKindArg; };
template <class E>
struct ValueListOf;

template <class E>
concept ListValue = std::is_enum_v<E> && requires {
  ValueListOf<E>::list;
};

// The words of a boolean value (`--confidential <true|false>`).
inline constexpr std::array<ListEntry, 2> kBoolEntries{{{"true", ""}, {"false", ""}}};
inline constexpr ValueList kBoolList{"bool", kBoolEntries};

struct ArgSpec {
  Text id;  // snake_case; the member that receives the value
  Form form = Form::Option;
  Kind kind = Kind::Text;
  Arity arity = Arity::One;
  char short_name = 0;
  char split = 0;             // each value is split at this character
  bool required : 1 = false;
  bool hide_env_value : 1 = false;  // help names the variable but never shows its value
  bool hidden : 1 = false;          // accepted, never shown in help
  bool global : 1 = false;          // accepted before or after any command at any depth
  bool secret : 1 = false;          // kept out of the parser's buffers and of every message
  Text long_name;      // empty: the id in kebab-case
  Text value_name;     // empty: the id in upper case
  Text default_value;  // empty: none
  Text help;           // empty: none
  Text conflicts;      // ids of this command, separated by spaces
  Text needs;          // ids of this command, separated by spaces
  const ValueList* list = nullptr;
  Text env;  // the variable that fills the value when absent

  constexpr bool takes_value() const { return form != Form::Flag; }
};

struct Settings {
  bool sub_required = false;
  // Once an argument of the command itself is given, later words are not
  // matched against sub-command names.
  bool args_conflict_with_subs = false;
  // Values may begin with a hyphen, and once the last positional has begun
  // every later word is one more value of it.
  bool trailing_words = false;
};

struct CommandSpec {
  Text name;
  Text help;       // the short help
  Text more_help;  // the long help's further paragraphs, "\n\n" between them; empty: none
  Text version;    // the root only
  Settings settings;
  std::span<const ArgSpec> args;
  std::span<const CommandSpec* const> subs;

  const CommandSpec* find_sub(std::string_view word) const;
  // The index of an argument by its long option name (without the dashes).
  std::optional<std::size_t> find_long(std::string_view name) const;
  std::optional<std::size_t> find_short(char c) const;
  std::optional<std::size_t> find_id(std::string_view id) const;
  bool has_long_help() const { return !more_help.empty(); }
};

// Names derived from ids.
std::string long_name(const ArgSpec& a);   // "source-field"
std::string value_name(const ArgSpec& a);  // "SOURCE_FIELD"
// How usage and messages write an argument: "--kind <KIND>", "<NAME>", "--purge".
std::string display_name(const ArgSpec& a);

// ---------------------------------------------------------------------------
// Declaring arguments.

namespace detail {

template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
  static constexpr bool list = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
  static constexpr bool list = false;
};
template <class T>
struct Unwrapped<std::vector<T>> {
  using type = T;
  static constexpr bool optional = false;
  static constexpr bool list = true;
};

template <class T>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, base::SecretString>)
    return Kind::Text;
  else if constexpr (std::is_same_v<T, std::filesystem::path>)
    return Kind::Path;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return Kind::U32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return Kind::I64;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return Kind::U64;
  else if constexpr (std::is_same_v<T, bool>)
    return Kind::Bool;
  else if constexpr (ListValue<T>)
    return Kind::List;
  else
    static_assert(sizeof(T) == 0, "no command-line value type for this member");
}

template <class T>
constexpr const ValueList* list_of() {
  if constexpr (ListValue<T>)
    return &ValueListOf<T>::list;
  else if constexpr (std::is_same_v<T, bool>)
    return &kBoolList;
  else
    return nullptr;
}

}  // namespace detail

template <class R, class M>
struct Arg {
  M R::*member;
  ArgSpec shape;

  constexpr Arg help(std::string_view text) const {
    return with([&](ArgSpec& s) { s.help = text; });
  }
  constexpr Arg long_name(std::string_view n) const {
    return with([&](ArgSpec& s) { s.long_name = n; });
  }
  constexpr Arg value_name(std::string_view n) const {
    return with([&](ArgSpec& s) { s.value_name = n; });
  }
  constexpr Arg short_name(char c) const {
    return with([&](ArgSpec& s) { s.short_name = c; });
  }
  // The value used when the argument is absent, read like a given one.
  constexpr Arg def(std::string_view word) const {
    return with([&](ArgSpec& s) {
      s.default_value = word;
      s.required = false;
    });
  }
  constexpr Arg required() const {
    return with([](ArgSpec& s) { s.required = true; });
  }
  constexpr Arg conflicts(std::string_view ids) const {
    return with([&](ArgSpec& s) { s.conflicts = ids; });
  }
  constexpr Arg needs(std::string_view ids) const {
    return with([&](ArgSpec& s) { s.needs = ids; });
  }
  constexpr Arg list(const ValueList& l) const {
    return with([&](ArgSpec& s) {
      s.kind = Kind::List;
      s.list = &l;
    });
  }
  constexpr Arg raw() const {
    return with([](ArgSpec& s) { s.kind = Kind::Raw; });
  }
  constexpr Arg machine_word() const {
    return with([](ArgSpec& s) { s.kind = Kind::Usize; });
  }
  constexpr Arg env(std::string_view name) const {
    return with([&](ArgSpec& s) { s.env = name; });
  }
  constexpr Arg hide_env_value() const {
    return with([](ArgSpec& s) { s.hide_env_value = true; });
  }
  constexpr Arg hidden() const {
    return with([](ArgSpec& s) { s.hidden = true; });
  }
  constexpr Arg global() const {
    return with([](ArgSpec& s) { s.global = true; });
  }
  constexpr Arg split(char c) const {
    return with([&](ArgSpec& s) { s.split = c; });
  }

 private:
  template <class F>
  constexpr Arg with(F f) const {
    Arg a = *this;
    f(a.shape);
    return a;
  }
};

namespace detail {
template <class R, class M>
constexpr Arg<R, M> value_arg(std::string_view id, M R::*m, Form form) {
  using U = Unwrapped<M>;
  using T = typename U::type;
  ArgSpec s;
  s.id = id;
  s.form = form;
  s.kind = kind_of<T>();
  s.list = list_of<T>();
  s.secret = std::is_same_v<T, base::SecretString>;
  s.arity = U::list ? (form == Form::Positional ? Arity::OneOrMore : Arity::Repeated) : Arity::One;
  s.required = !U::optional && !U::list;
  return Arg<R, M>{m, s};
}
}  // namespace detail

// A positional argument, shown by its value name.
template <class R, class M>
constexpr Arg<R, M> pos(std::string_view id, M R::*m) {
  return detail::value_arg(id, m, Form::Positional);
}

// An option with a value: `--id <ID>`.
template <class R, class M>
constexpr Arg<R, M> opt(std::string_view id, M R::*m) {
  return detail::value_arg(id, m, Form::Option);
}

// A flag: `--id`, true when given.
template <class R>
constexpr Arg<R, bool> flag(std::string_view id, bool R::*m) {
  ArgSpec s;
  s.id = id;
  s.form = Form::Flag;
  s.kind = Kind::Flag;
  return Arg<R, bool>{m, s};
}

// ---------------------------------------------------------------------------
// Declaring commands.

struct NoGroup {};

template <class G, class... A>
struct Command {
  std::string_view name;
  std::string_view help;
  std::string_view more_help;
  std::string_view version_text;
  Settings settings;
  G group_member;
  std::tuple<A...> arguments;

  // The long help is the short help, a full stop, an empty line and these
  // paragraphs (separated by "\n\n").
  constexpr Command long_help(std::string_view paragraphs) const {
    Command c = *this;
    c.more_help = paragraphs;
    return c;
  }
  constexpr Command version(std::string_view v) const {
    Command c = *this;
    c.version_text = v;
    return c;
  }
  constexpr Command args_conflict_with_subcommands() const {
    Command c = *this;
    c.settings.args_conflict_with_subs = true;
    return c;
  }
  constexpr Command trailing_words() const {
    Command c = *this;
    c.settings.trailing_words = true;
    return c;
  }
  template <class... B>
  constexpr Command<G, B...> args(B... b) const {
    return Command<G, B...>{name, help, more_help, version_text, settings, group_member, std::tuple<B...>{b...}};
  }
  // Binds the member that receives the chosen sub-command: a variant (one is
  // required) or an optional variant.
  template <class R, class V>
  constexpr Command<V R::*, A...> group(V R::*m) const {
    Settings s = settings;
    s.sub_required = !detail::Unwrapped<V>::optional;
    return Command<V R::*, A...>{name, help, more_help, version_text, s, m, arguments};
  }
};

constexpr Command<NoGroup> command(std::string_view name, std::string_view help) {
  return Command<NoGroup>{name, help, {}, {}, {}, NoGroup{}, {}};
}

// ---------------------------------------------------------------------------
// The declaration as data: one CommandSpec per record type.

template <class R>
struct Declared;

namespace detail {

template <class V>
struct SubsOf {
  static constexpr std::array<const CommandSpec*, 0> list{};
};
template <class... Alts>
struct SubsOf<std::variant<Alts...>> {
  static constexpr std::array<const CommandSpec*, sizeof...(Alts)> list{&Declared<Alts>::shape...};
};
template <class V>
struct SubsOf<std::optional<V>> : SubsOf<V> {};

template <class G>
struct GroupType {
  using type = void;
};
template <class R, class V>
struct GroupType<V R::*> {
  using type = V;
};

template <class... A>
constexpr auto specs_of(const std::tuple<A...>& args) {
  return std::apply([](const auto&... a) { return std::array<ArgSpec, sizeof...(A)>{a.shape...}; }, args);
}

}  // namespace detail

template <class R>
struct Declared {
  static constexpr auto decl = R::cli_command();
  using Group = typename detail::GroupType<std::remove_cvref_t<decltype(decl.group_member)>>::type;
  static constexpr auto arg_specs = detail::specs_of(decl.arguments);
  static constexpr auto& sub_specs = detail::SubsOf<Group>::list;
  static constexpr CommandSpec shape{decl.name,     decl.help, decl.more_help, decl.version_text,
                                    decl.settings, arg_specs, sub_specs};
};

template <class R>
constexpr const CommandSpec& spec_of() {
  return Declared<R>::shape;
}

}  // namespace tresk::cli::grammar
