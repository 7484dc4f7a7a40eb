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

// The declaration at compile time: texts as views of their literals, lists by
// address. It is turned into the tables below and never kept as it is.

struct ListEntry {
  std::string_view name;
  std::string_view help;  // empty: none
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

struct ArgDecl {
  std::string_view id;
  Form form = Form::Option;
  Kind kind = Kind::Text;
  Arity arity = Arity::One;
  char short_name = 0;
  char split = 0;
  bool required = false;
  bool hide_env_value = false;
  bool hidden = false;
  bool global = false;
  bool secret = false;
  std::string_view long_name;
  std::string_view value_name;
  std::string_view default_value;
  std::string_view help;
  std::string_view conflicts;
  std::string_view needs;
  const ValueList* list = nullptr;
  std::string_view env;
};

// ---------------------------------------------------------------------------
// The declaration as the program reads it: one table per command tree, made
// at compile time. The tables hold no pointers: a row names a text, a row or
// a run of rows by its distance in bytes from the field that names it, so
// they are constant data the loader leaves alone, where a table of pointers
// is relocated word by word at every start.
//
// A field is only valid where the table put it: the types cannot be copied.

template <class Root>
class Table;

namespace detail {
// What a field names: the object `offset` bytes from the field itself.
template <class T>
const T* named_at(const void* field, std::int32_t offset) {
  return reinterpret_cast<const T*>(static_cast<const char*>(field) + offset);
}
}  // namespace detail

class Text {
 public:
  constexpr Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  std::string_view view() const { return std::string_view(data(), size_); }
  operator std::string_view() const { return view(); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Ends in a NUL.
  const char* data() const { return size_ == 0 ? "" : detail::named_at<char>(this, at_); }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Text& t);  // for test messages

 private:
  template <class Root>
  friend class Table;
  std::int32_t at_ = 0;
  std::uint32_t size_ = 0;
};

// One row elsewhere in the table, or none.
template <class T>
class Ref {
 public:
  constexpr Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  const T* get() const {
    return at_ == 0 ? nullptr : detail::named_at<T>(this, at_);
  }
  operator const T*() const { return get(); }
  const T* operator->() const { return get(); }
  const T& operator*() const { return *get(); }

 private:
  template <class Root>
  friend class Table;
  std::int32_t at_ = 0;
};

// A run of rows elsewhere in the table.
template <class T>
class Rows {
 public:
  constexpr Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  const T* begin() const { return detail::named_at<T>(this, at_); }
  const T* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return begin()[i]; }
  const T& front() const { return begin()[0]; }
  const T& back() const { return begin()[size_ - 1]; }

 private:
  template <class Root>
  friend class Table;
  std::int32_t at_ = 0;
  std::uint32_t size_ = 0;
};

struct ListEntryRow {
  Text name;
  Text help;  // empty: none
};

struct ListRow {
  Text name;
  Rows<ListEntryRow> entries;

  bool has_help() const;
  std::optional<std::size_t> find(std::string_view word) const;
};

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
  Ref<ListRow> list;
  Text env;  // the variable that fills the value when absent

  bool takes_value() const { return form != Form::Flag; }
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
  Rows<ArgSpec> args;
  Rows<Ref<CommandSpec>> subs;  // each converts to `const CommandSpec*`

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
  ArgDecl shape;

  constexpr Arg help(std::string_view text) const {
    return with([&](ArgDecl& s) { s.help = text; });
  }
  constexpr Arg long_name(std::string_view n) const {
    return with([&](ArgDecl& s) { s.long_name = n; });
  }
  constexpr Arg value_name(std::string_view n) const {
    return with([&](ArgDecl& s) { s.value_name = n; });
  }
  constexpr Arg short_name(char c) const {
    return with([&](ArgDecl& s) { s.short_name = c; });
  }
  // The value used when the argument is absent, read like a given one.
  constexpr Arg def(std::string_view word) const {
    return with([&](ArgDecl& s) {
      s.default_value = word;
      s.required = false;
    });
  }
  constexpr Arg required() const {
    return with([](ArgDecl& s) { s.required = true; });
  }
  constexpr Arg conflicts(std::string_view ids) const {
    return with([&](ArgDecl& s) { s.conflicts = ids; });
  }
  constexpr Arg needs(std::string_view ids) const {
    return with([&](ArgDecl& s) { s.needs = ids; });
  }
  constexpr Arg list(const ValueList& l) const {
    return with([&](ArgDecl& s) {
      s.kind = Kind::List;
      s.list = &l;
    });
  }
  constexpr Arg raw() const {
    return with([](ArgDecl& s) { s.kind = Kind::Raw; });
  }
  constexpr Arg machine_word() const {
    return with([](ArgDecl& s) { s.kind = Kind::Usize; });
  }
  constexpr Arg env(std::string_view name) const {
    return with([&](ArgDecl& s) { s.env = name; });
  }
  constexpr Arg hide_env_value() const {
    return with([](ArgDecl& s) { s.hide_env_value = true; });
  }
  constexpr Arg hidden() const {
    return with([](ArgDecl& s) { s.hidden = true; });
  }
  constexpr Arg global() const {
    return with([](ArgDecl& s) { s.global = true; });
  }
  constexpr Arg split(char c) const {
    return with([&](ArgDecl& s) { s.split = c; });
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
  ArgDecl s;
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
  ArgDecl s;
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
// The declaration as data: one table per command tree.

namespace detail {

template <class V>
struct Subs {
  template <class F>
  static constexpr void each(F&&) {}
  static constexpr std::size_t count = 0;
};
template <class... Alts>
struct Subs<std::variant<Alts...>> {
  template <class F>
  static constexpr void each(F&& f) {
    (f(std::type_identity<Alts>{}), ...);
  }
  static constexpr std::size_t count = sizeof...(Alts);
};
template <class V>
struct Subs<std::optional<V>> : Subs<V> {};

template <class G>
struct GroupType {
  using type = void;
};
template <class R, class V>
struct GroupType<V R::*> {
  using type = V;
};

template <class... A>
constexpr auto decls_of(const std::tuple<A...>& args) {
  return std::apply([](const auto&... a) { return std::array<ArgDecl, sizeof...(A)>{a.shape...}; }, args);
}

}  // namespace detail

template <class R>
struct Declared {
  static constexpr auto decl = R::cli_command();
  using Group = typename detail::GroupType<std::remove_cvref_t<decltype(decl.group_member)>>::type;
  static constexpr auto arg_decls = detail::decls_of(decl.arguments);
};

namespace detail {

// How many rows of each kind and text bytes a tree needs.
struct Sizes {
  std::size_t commands = 0;
  std::size_t args = 0;
  std::size_t subs = 0;
  std::size_t lists = 0;
  std::size_t entries = 0;
  std::size_t text = 0;
};

// The lists met so far, each placed once.
struct SeenLists {
  static constexpr std::size_t kMax = 64;
  std::array<const ValueList*, kMax> lists{};
  std::size_t count = 0;

  constexpr std::optional<std::size_t> find(const ValueList* l) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (lists[i] == l) return i;
    }
    return std::nullopt;
  }
  constexpr std::size_t add(const ValueList* l) {
    if (count == kMax) throw "more lists than a table has room for";
    lists[count] = l;
    return count++;
  }
};

constexpr std::size_t text_bytes(std::string_view s) { return s.empty() ? 0 : s.size() + 1; }

template <class R>
constexpr void count_tree(Sizes& n, SeenLists& seen) {
  using D = Declared<R>;
  n.commands += 1;
  n.text += text_bytes(D::decl.name) + text_bytes(D::decl.help) + text_bytes(D::decl.more_help) +
            text_bytes(D::decl.version_text);
  for (const ArgDecl& a : D::arg_decls) {
    n.args += 1;
    for (std::string_view t : {a.id, a.long_name, a.value_name, a.default_value, a.help, a.conflicts, a.needs, a.env})
      n.text += text_bytes(t);
    if (a.list != nullptr && !seen.find(a.list)) {
      seen.add(a.list);
      n.lists += 1;
      n.text += text_bytes(a.list->name);
      for (const ListEntry& e : a.list->entries) {
        n.entries += 1;
        n.text += text_bytes(e.name) + text_bytes(e.help);
      }
    }
  }
  using S = Subs<typename D::Group>;
  n.subs += S::count;
  S::each([&]<class Sub>(std::type_identity<Sub>) { count_tree<Sub>(n, seen); });
}

template <class Root>
constexpr Sizes sizes_of() {
  Sizes n;
  SeenLists seen;
  count_tree<Root>(n, seen);
  return n;
}

}  // namespace detail

// The table of the tree under `Root`: its commands in depth-first order, the
// root first, then their arguments, sub-command references, lists, list
// entries and texts.
template <class Root>
class Table {
  static constexpr detail::Sizes kSizes = detail::sizes_of<Root>();

 public:
  std::array<CommandSpec, kSizes.commands> commands;
  std::array<ArgSpec, kSizes.args> args;
  std::array<Ref<CommandSpec>, kSizes.subs> subs;
  std::array<ListRow, kSizes.lists> lists;
  std::array<ListEntryRow, kSizes.entries> entries;
  std::array<char, kSizes.text> text{};

  consteval Table() {
    Cursor at;
    at.commands = 1;
    place<Root>(0, at);
    if (at.commands != kSizes.commands || at.args != kSizes.args || at.subs != kSizes.subs ||
        at.seen.count != kSizes.lists || at.entries != kSizes.entries || at.text != kSizes.text)
      throw "a table that does not add up";
  }

 private:
  struct Cursor {
    std::size_t commands = 0;
    std::size_t args = 0;
    std::size_t subs = 0;
    std::size_t entries = 0;
    std::size_t text = 0;
    detail::SeenLists seen;
  };

  // Where each row and field sits, in bytes from the table's start.
  static constexpr std::size_t command_at(std::size_t i) { return offsetof(Table, commands) + i * sizeof(CommandSpec); }
  static constexpr std::size_t arg_at(std::size_t i) { return offsetof(Table, args) + i * sizeof(ArgSpec); }
  static constexpr std::size_t sub_at(std::size_t i) { return offsetof(Table, subs) + i * sizeof(Ref<CommandSpec>); }
  static constexpr std::size_t list_at(std::size_t i) { return offsetof(Table, lists) + i * sizeof(ListRow); }
  static constexpr std::size_t entry_at(std::size_t i) {
    return offsetof(Table, entries) + i * sizeof(ListEntryRow);
  }

  static constexpr std::int32_t distance(std::size_t from, std::size_t to) {
    return static_cast<std::int32_t>(static_cast<std::ptrdiff_t>(to) - static_cast<std::ptrdiff_t>(from));
  }

  constexpr void put(Text& t, std::size_t field_at, std::string_view s, Cursor& at) {
    if (s.empty()) return;
    for (std::size_t i = 0; i < s.size(); ++i) text[at.text + i] = s[i];
    text[at.text + s.size()] = '\0';
    t.at_ = distance(field_at, offsetof(Table, text) + at.text);
    t.size_ = static_cast<std::uint32_t>(s.size());
    at.text += s.size() + 1;
  }

  template <class T>
  static constexpr void point(Rows<T>& r, std::size_t field_at, std::size_t first_at, std::size_t count) {
    r.at_ = distance(field_at, first_at);
    r.size_ = static_cast<std::uint32_t>(count);
  }

  constexpr std::size_t place_list(const ValueList& l, Cursor& at) {
    if (auto i = at.seen.find(&l)) return *i;
    const std::size_t i = at.seen.add(&l);
    ListRow& row = lists[i];
    put(row.name, list_at(i) + offsetof(ListRow, name), l.name, at);
    point(row.entries, list_at(i) + offsetof(ListRow, entries), entry_at(at.entries), l.entries.size());
    for (const ListEntry& e : l.entries) {
      const std::size_t k = at.entries++;
      put(entries[k].name, entry_at(k) + offsetof(ListEntryRow, name), e.name, at);
      put(entries[k].help, entry_at(k) + offsetof(ListEntryRow, help), e.help, at);
    }
    return i;
  }

  constexpr void place_arg(const ArgDecl& d, std::size_t i, Cursor& at) {
    ArgSpec& a = args[i];
    const std::size_t base = arg_at(i);
    a.form = d.form;
    a.kind = d.kind;
    a.arity = d.arity;
    a.short_name = d.short_name;
    a.split = d.split;
    a.required = d.required;
    a.hide_env_value = d.hide_env_value;
    a.hidden = d.hidden;
    a.global = d.global;
    a.secret = d.secret;
    put(a.id, base + offsetof(ArgSpec, id), d.id, at);
    put(a.long_name, base + offsetof(ArgSpec, long_name), d.long_name, at);
    put(a.value_name, base + offsetof(ArgSpec, value_name), d.value_name, at);
    put(a.default_value, base + offsetof(ArgSpec, default_value), d.default_value, at);
    put(a.help, base + offsetof(ArgSpec, help), d.help, at);
    put(a.conflicts, base + offsetof(ArgSpec, conflicts), d.conflicts, at);
    put(a.needs, base + offsetof(ArgSpec, needs), d.needs, at);
    put(a.env, base + offsetof(ArgSpec, env), d.env, at);
    if (d.list != nullptr) {
      const std::size_t l = place_list(*d.list, at);
      a.list.at_ = distance(base + offsetof(ArgSpec, list), list_at(l));
    }
  }

  template <class R>
  constexpr void place(std::size_t i, Cursor& at) {
    using D = Declared<R>;
    CommandSpec& c = commands[i];
    const std::size_t base = command_at(i);
    put(c.name, base + offsetof(CommandSpec, name), D::decl.name, at);
    put(c.help, base + offsetof(CommandSpec, help), D::decl.help, at);
    put(c.more_help, base + offsetof(CommandSpec, more_help), D::decl.more_help, at);
    put(c.version, base + offsetof(CommandSpec, version), D::decl.version_text, at);
    c.settings = D::decl.settings;

    const std::size_t first_arg = at.args;
    at.args += D::arg_decls.size();
    point(c.args, base + offsetof(CommandSpec, args), arg_at(first_arg), D::arg_decls.size());
    for (std::size_t k = 0; k < D::arg_decls.size(); ++k) place_arg(D::arg_decls[k], first_arg + k, at);

    using S = detail::Subs<typename D::Group>;
    const std::size_t first_sub = at.subs;
    at.subs += S::count;
    point(c.subs, base + offsetof(CommandSpec, subs), sub_at(first_sub), S::count);
    std::size_t k = first_sub;
    S::each([&]<class Sub>(std::type_identity<Sub>) {
      const std::size_t sub = at.commands++;
      subs[k].at_ = distance(sub_at(k), command_at(sub));
      ++k;
      place<Sub>(sub, at);
    });
  }
};

template <class Root>
inline constexpr Table<Root> kTable{};

// The command `R` as the root of its own tree.
template <class R>
const CommandSpec& spec_of() {
  return kTable<R>.commands[0];
}

}  // namespace tresk::cli::grammar
