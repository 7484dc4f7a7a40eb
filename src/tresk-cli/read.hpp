#pragma once
// Reading parsed words into the records, by the records' own declarations.
// The parser has already checked every word against its argument, supplied
// nothing and required what the declaration requires, so a word that does
// not read here means the declaration and a record disagree: that aborts.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/cli/grammar.hpp"
#include "values.hpp"

namespace tresk::cli::read {

inline constexpr std::size_t kNoSub = static_cast<std::size_t>(-1);

// The words given for each argument of one command on the path.
struct Level {
  std::vector<std::vector<std::string>> words;             // by argument index, command-line order
  std::vector<std::optional<base::SecretString>> secrets;  // by argument index
  std::size_t sub = kNoSub;
  const grammar::CommandSpec* shape = nullptr;  // the command this level reads
};
using Levels = std::vector<Level>;

[[noreturn]] inline void disagree() { std::abort(); }

template <class T>
T value_of(const grammar::ArgSpec& a, std::string_view word) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(word);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return std::filesystem::path(std::string(word));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    auto v = values::read_u32(word);
    if (!v) disagree();
    return *v;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    auto v = values::read_i64(word);
    if (!v) disagree();
    return *v;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    auto v = values::read_u64(word);
    if (!v) disagree();
    return *v;
  } else {
    static_assert(std::is_enum_v<T> || std::is_same_v<T, bool>);
    if (a.list == nullptr) disagree();
    auto idx = a.list->find(word);
    if (!idx) disagree();
    if constexpr (std::is_same_v<T, bool>) {
      return *idx == 0;
    } else {
      return static_cast<T>(*idx);
    }
  }
}

// The words of an argument, its default standing in when none was given.
inline std::vector<std::string_view> words_or_default(const grammar::ArgSpec& a,
                                                      const std::vector<std::string>& given) {
  std::vector<std::string_view> out;
  for (const auto& w : given) {
    if (a.split == 0) {
      out.emplace_back(w);
      continue;
    }
    std::string_view rest = w;
    for (auto at = rest.find(a.split); at != std::string_view::npos; at = rest.find(a.split)) {
      out.push_back(rest.substr(0, at));
      rest.remove_prefix(at + 1);
    }
    out.push_back(rest);
  }
  if (out.empty() && !a.default_value.empty()) out.push_back(a.default_value);
  return out;
}

template <class M>
void fill(M& out, const grammar::ArgSpec& a, Level& level, std::size_t i) {
  if constexpr (std::is_same_v<M, bool>) {
    out = !level.words[i].empty();
  } else if constexpr (std::is_same_v<M, base::SecretString>) {
    if (!level.secrets[i]) disagree();
    out = std::move(*level.secrets[i]);
  } else if constexpr (std::is_same_v<M, std::optional<base::SecretString>>) {
    out = std::move(level.secrets[i]);
  } else {
    using U = grammar::detail::Unwrapped<M>;
    const auto words = words_or_default(a, level.words[i]);
    if constexpr (U::list) {
      for (auto w : words) out.push_back(value_of<typename U::type>(a, w));
    } else if constexpr (U::optional) {
      if (words.size() > 1) disagree();
      if (!words.empty()) out = value_of<typename U::type>(a, words.front());
    } else {
      if (words.size() != 1) disagree();
      out = value_of<M>(a, words.front());
    }
  }
}

template <class R>
R record(Levels& levels, std::size_t depth);

template <class V>
struct Group;

template <class... Alts>
struct Group<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  static V read(Levels& levels, std::size_t depth) {
    const std::size_t sub = levels[depth].sub;
    if (sub >= sizeof...(Alts) || depth + 1 >= levels.size()) disagree();
    // Tests in a row rather than a table of functions, whose pointers the
    // loader would relocate at every start.
    std::optional<V> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((sub == I ? (out.emplace(std::in_place_index<I>, record<Alts>(levels, depth + 1)), true) : false) || ...);
    }(std::index_sequence_for<Alts...>{});
    return std::move(*out);
  }
};

template <class V>
struct Group<std::optional<V>> {
  static std::optional<V> read(Levels& levels, std::size_t depth) {
    if (levels[depth].sub == kNoSub) return std::nullopt;
    return Group<V>::read(levels, depth);
  }
};

// Reads the record of the command at `depth` and, through its group member,
// the commands below it.
template <class R>
R record(Levels& levels, std::size_t depth) {
  using D = grammar::Declared<R>;
  R r{};
  Level& level = levels[depth];
  if (level.shape == nullptr || level.shape->args.size() != D::arg_decls.size()) disagree();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fill(r.*(std::get<I>(D::decl.arguments).member), level.shape->args[I], level, I), ...);
  }
  (std::make_index_sequence<D::arg_decls.size()>{});
  if constexpr (!std::is_void_v<typename D::Group>) {
    r.*(D::decl.group_member) = Group<typename D::Group>::read(levels, depth);
  }
  return r;
}

}  // namespace tresk::cli::read
