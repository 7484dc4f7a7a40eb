#pragma once
// Records declared once, read and written from that declaration.
//
// A record lists its fields in a static `json_fields()` and names itself in
// `json_name`; both its reader and its writer follow from that:
//
//   struct UsageRef {
//     std::string repo;
//     std::optional<std::string> path;
//     std::vector<std::string> tags;
//     std::uint32_t weight = 1;
//
//     static constexpr std::string_view json_name = "UsageRef";
//     static constexpr auto json_fields() {
//       using namespace tresk::base::json;
//       return std::tuple{
//           field("repo", &UsageRef::repo),                          // required
//           field("path", &UsageRef::path, Optional, SkipIfAbsent),  // missing/null: absent; omitted when absent
//           field("tags", &UsageRef::tags, Defaulted, SkipIfEmpty),  // missing: default; null refused
//           field("weight", &UsageRef::weight, Defaulted),           // default is the member initialiser
//       };
//     }
//     friend bool operator==(const UsageRef&, const UsageRef&) = default;
//   };
//
// A field whose JSON form differs from its C++ type names a codec:
// `field<Base64Codec>("value_b64", &X::value)`.
//
// Enumerations travel as their spelling: declare, in the enum's namespace,
//   constexpr auto json_enum_names(CallerRole) { return std::array<std::string_view, 6>{"cli", ...}; }
// with the spellings in the order of the enumerators (0, 1, 2, ...).
//
// Internally tagged unions are std::variant of records; declare, in the
// namespace of the alternatives,
//   constexpr auto json_union(std::type_identity<Destination>) {
//     return tresk::base::json::UnionInfo<6>{"kind", "Destination", {"env", "file", ...}};
//   }
// with one wire name per alternative in order. A record with no fields is a
// unit variant. With `index_tags` set, a non-negative integer tag names the
// alternative by its position as well.
//
// Reading rules (shared by every record): keys in any order, unknown keys
// skipped, a known key twice fails with "duplicate field `x`", a missing
// required key with "missing field `x`"; missing or null optional values are
// absent; a missing defaulted value keeps its default; null is refused where a
// list or boolean is required. The array form maps element i to field i.

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::base::json {

// An error found while reading a value, before it is given a position. The
// message may repeat the value (see Error).
struct ReadError {
  SecretString message;
  std::uint32_t offset = 0;
};
using ReadResult = std::expected<void, ReadError>;

// What a value reader needs to know besides the node itself.
struct Reader {
  const Document* doc = nullptr;
  // Content that was held whole before being read (the body of a tagged
  // union) follows a few different wordings.
  bool buffered = false;
  std::string_view null_text = "null";

  std::span<const Node> children(const Node& n) const { return doc->children(n); }
};

// How an error text names the value it found: "null", "boolean `true`",
// "integer `5`", "floating point `3.0`", "string \"abc\"", "sequence", "map".
SecretString describe(const Reader& r, const Node& n);
std::string debug_quote(std::string_view s);

ReadError invalid_type(const Reader& r, const Node& n, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected, std::uint32_t offset);
ReadError missing_field(std::string_view name, std::uint32_t offset);
ReadError duplicate_field(std::string_view name, std::uint32_t offset);
ReadError unknown_variant(std::string_view found, std::span<const std::string_view> names, std::uint32_t offset);
ReadError invalid_length(std::size_t n, std::string_view expected, std::uint32_t offset);
// "struct X with 3 elements" / "... with 1 element"
std::string with_elements(std::string_view desc, std::size_t n);
// "3 elements in sequence" / "1 element in sequence"
std::string elements_in_sequence(std::size_t n);
// snake_case wire name to its UpperCamelCase variant name.
std::string camel_name(std::string_view snake);

// ----------------------------------------------------------------------------
// Codecs: one per C++ type (or named explicitly on a field).

template <class T, class Enable = void>
struct Codec;

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); };

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static ReadResult read(const Reader& r, const Node& n, bool& out) {
    if (n.type != Type::Bool) return std::unexpected(invalid_type(r, n, "a boolean"));
    out = n.boolean();
    return {};
  }
  template <class W>
  static void write(W& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
std::string int_text(const Node& n);
}  // namespace detail

// Integers accept JSON integers only; a float, even a whole one, is the
// wrong type, and an integer outside the range is the wrong value.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static std::string expected() { return std::string(detail::int_name<T>()); }
  static ReadResult read(const Reader& r, const Node& n, T& out) { return read_named(r, n, out, detail::int_name<T>()); }
  static ReadResult read_named(const Reader& r, const Node& n, T& out, std::string_view name) {
    if (n.type == Type::UInt) {
      if (n.uint_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(detail::int_text(n), name, n.end));
      out = static_cast<T>(n.uint_value());
      return {};
    }
    if (n.type == Type::Int) {
      if constexpr (std::is_unsigned_v<T>) {
        if (n.int_value() != 0) return std::unexpected(invalid_value(detail::int_text(n), name, n.end));
        out = 0;
      } else {
        if (n.int_value() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return std::unexpected(invalid_value(detail::int_text(n), name, n.end));
        out = static_cast<T>(n.int_value());
      }
      return {};
    }
    return std::unexpected(invalid_type(r, n, name));
  }
  template <class W>
  static void write(W& w, T v) {
    if constexpr (std::is_unsigned_v<T>) {
      w.uint(v);
    } else {
      w.sint(v);
    }
  }
};

// A machine-word count: same as u64 on our platform but named "usize".
struct Usize {
  static std::string expected() { return "usize"; }
  static ReadResult read(const Reader& r, const Node& n, std::uint64_t& out) {
    return Codec<std::uint64_t>::read_named(r, n, out, "usize");
  }
  template <class W>
  static void write(W& w, std::uint64_t v) { w.uint(v); }
};

// A field that holds a secret although its type is plain (a confirmation
// token): read and written like `Coder`, shown masked in debug forms.
template <class Coder>
struct Masked : Coder {
  static constexpr bool masked = true;
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static ReadResult read(const Reader& r, const Node& n, double& out) {
    switch (n.type) {
      case Type::Float: out = n.float_value(); return {};
      case Type::UInt: out = static_cast<double>(n.uint_value()); return {};
      case Type::Int: out = static_cast<double>(n.int_value()); return {};
      default: return std::unexpected(invalid_type(r, n, "f64"));
    }
  }
  template <class W>
  static void write(W& w, double v) { w.number(v); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static ReadResult read(const Reader& r, const Node& n, std::string& out) {
    if (n.type != Type::String) return std::unexpected(invalid_type(r, n, "a string"));
    out.assign(n.str());
    return {};
  }
  template <class W>
  static void write(W& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<SecretString> {
  static std::string expected() { return "a string"; }
  static ReadResult read(const Reader& r, const Node& n, SecretString& out) {
    if (n.type != Type::String) return std::unexpected(invalid_type(r, n, "a string"));
    out.assign(n.str().data(), n.str().size());
    return {};
  }
  template <class W>
  static void write(W& w, const SecretString& v) { w.string(v.view()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static ReadResult read(const Reader& r, const Node& n, std::optional<T>& out) {
    if (n.type == Type::Null) {
      out.reset();
      return {};
    }
    // Read in place: no temporary to build and move.
    out.emplace();
    if (auto res = Codec<T>::read(r, n, *out); !res) {
      out.reset();
      return res;
    }
    return {};
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static std::string expected() { return "a sequence"; }
  static ReadResult read(const Reader& r, const Node& n, std::vector<T, A>& out) {
    if (n.type != Type::Array) return std::unexpected(invalid_type(r, n, "a sequence"));
    out.clear();
    out.reserve(n.count);
    for (const Node& e : r.children(n)) {
      if (auto res = Codec<T>::read(r, e, out.emplace_back()); !res) return res;
    }
    return {};
  }
  template <class W>
  static void write(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Maps keyed by text; a key given twice keeps the last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static ReadResult read(const Reader& r, const Node& n, std::map<std::string, T>& out) {
    if (n.type != Type::Object) return std::unexpected(invalid_type(r, n, "a map"));
    out.clear();
    for (const Node& e : r.children(n)) {
      T v{};
      if (auto res = Codec<T>::read(r, e, v); !res) return res;
      out.insert_or_assign(std::string(e.key()), std::move(v));
    }
    return {};
  }
  template <class W>
  static void write(W& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ----------------------------------------------------------------------------
// Enumerations.

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(E e) { json_enum_names(e); };

template <class E>
constexpr auto enum_names() {
  return json_enum_names(E{});
}

// The spelling of an enumerator.
template <JsonEnum E>
constexpr std::string_view enum_name(E e) {
  return enum_names<E>()[static_cast<std::size_t>(e)];
}

// The enumerator of a spelling, byte for byte.
template <JsonEnum E>
constexpr std::optional<E> enum_from_name(std::string_view s) {
  constexpr auto names = enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

namespace detail {
// Finds the spelling an enum value names: a string, or an object with exactly
// one key whose value is null (or, in held content, an empty object).
ReadResult read_enum_index(const Reader& r, const Node& n, std::span<const std::string_view> names, std::size_t& out);
}  // namespace detail

template <JsonEnum E>
struct Codec<E> {
  static std::string expected() { return "string or map"; }
  static ReadResult read(const Reader& r, const Node& n, E& out) {
    static constexpr auto names = enum_names<E>();
    std::size_t idx = 0;
    if (auto res = detail::read_enum_index(r, n, std::span<const std::string_view>(names), idx); !res) return res;
    out = static_cast<E>(idx);
    return {};
  }
  template <class W>
  static void write(W& w, E v) { w.string(enum_name(v)); }
};

// ----------------------------------------------------------------------------
// Records.

enum class Presence : std::uint8_t { Required, Optional, Defaulted };
enum class Emit : std::uint8_t { Always, SkipIfAbsent, SkipIfEmpty, SkipIfFalse, SkipIfDefault };

inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Optional = Presence::Optional;
inline constexpr Presence Defaulted = Presence::Defaulted;
inline constexpr Emit Always = Emit::Always;
inline constexpr Emit SkipIfAbsent = Emit::SkipIfAbsent;
inline constexpr Emit SkipIfEmpty = Emit::SkipIfEmpty;
inline constexpr Emit SkipIfFalse = Emit::SkipIfFalse;
inline constexpr Emit SkipIfDefault = Emit::SkipIfDefault;

template <class C, class M, class CodecT>
struct Field {
  using Class = C;
  using Member = M;
  using Coder = CodecT;
  std::string_view name;
  M C::*member;
  Presence presence;
  Emit emit;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Declares one field. An std::optional member is Optional unless said
// otherwise; every other member is Required unless said otherwise.
template <class CodecT = void, class C, class M>
constexpr auto field(std::string_view name, M C::*member, Presence p, Emit e = Emit::Always) {
  using Coder = std::conditional_t<std::is_void_v<CodecT>, Codec<M>, CodecT>;
  return Field<C, M, Coder>{name, member, p, e};
}
template <class CodecT = void, class C, class M>
constexpr auto field(std::string_view name, M C::*member) {
  using Coder = std::conditional_t<std::is_void_v<CodecT>, Codec<M>, CodecT>;
  return Field<C, M, Coder>{name, member, is_optional<M>::value ? Presence::Optional : Presence::Required,
                            Emit::Always};
}
template <class CodecT = void, class C, class M>
constexpr auto field(std::string_view name, M C::*member, Emit e) {
  using Coder = std::conditional_t<std::is_void_v<CodecT>, Codec<M>, CodecT>;
  return Field<C, M, Coder>{name, member, is_optional<M>::value ? Presence::Optional : Presence::Required, e};
}

template <class T>
concept JsonRecord = requires {
  T::json_fields();
  { T::json_name } -> std::convertible_to<std::string_view>;
};

template <JsonRecord T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

namespace detail {

template <class F, class V>
bool should_skip(const F& f, const V& v) {
  switch (f.emit) {
    case Emit::Always: return false;
    case Emit::SkipIfAbsent:
      if constexpr (is_optional<V>::value) return !v.has_value();
      return false;
    case Emit::SkipIfEmpty:
      if constexpr (requires { v.empty(); }) return v.empty();
      if constexpr (is_optional<V>::value) return !v.has_value();
      return false;
    case Emit::SkipIfFalse:
      if constexpr (std::is_same_v<V, bool>) return !v;
      return false;
    case Emit::SkipIfDefault:
      if constexpr (requires { v == V{}; }) return v == V{};
      return false;
  }
  return false;
}

template <class T, std::size_t I>
ReadResult read_field(const Reader& r, const Node& n, T& out) {
  static constexpr auto fields = T::json_fields();
  const auto& f = std::get<I>(fields);
  using F = std::remove_cvref_t<decltype(f)>;
  return F::Coder::read(r, n, out.*(f.member));
}

template <class T>
using FieldReader = ReadResult (*)(const Reader&, const Node&, T&);

// One reader per field, indexed by the field's position.
template <class T, std::size_t... I>
constexpr std::array<FieldReader<T>, sizeof...(I)> field_readers(std::index_sequence<I...>) {
  return {&read_field<T, I>...};
}

template <class T, std::size_t... I>
ReadResult read_field_at(const Reader& r, std::size_t idx, const Node& n, T& out, std::index_sequence<I...> seq) {
  static constexpr auto readers = field_readers<T>(seq);
  return readers[idx](r, n, out);
}

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::json_fields();
  return {std::get<I>(fields).name...};
}

// A record's field names as one block of characters and their bounds. It
// holds no pointers, so a position-independent program keeps it in read-only
// data instead of relocating (and so copying) a page of it at every start.
template <std::size_t N, std::size_t Chars>
struct PackedNames {
  std::array<char, Chars == 0 ? 1 : Chars> chars{};
  std::array<std::uint32_t, N + 1> bounds{};
  constexpr std::string_view operator[](std::size_t i) const {
    return {chars.data() + bounds[i], bounds[i + 1] - bounds[i]};
  }
};

template <class T, std::size_t... I>
constexpr std::size_t field_name_chars(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::json_fields();
  return (std::size_t{0} + ... + std::get<I>(fields).name.size());
}

template <class T, std::size_t... I>
constexpr auto packed_field_names(std::index_sequence<I...> seq) {
  constexpr auto names = field_names<T>(seq);
  PackedNames<sizeof...(I), field_name_chars<T>(seq)> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.bounds[i] = static_cast<std::uint32_t>(at);
    for (char c : names[i]) out.chars[at++] = c;
  }
  out.bounds[names.size()] = static_cast<std::uint32_t>(at);
  return out;
}

template <class T, std::size_t... I>
constexpr std::array<Presence, sizeof...(I)> field_presences(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::json_fields();
  return {std::get<I>(fields).presence...};
}

}  // namespace detail

// The object form: `members` are the entries of the object (a union's tag
// is an unknown key to its alternatives, so it is passed over like any
// other); `end` is where the object ends.
namespace detail {

// Whether a member's key is a declared name, without a library call for the
// short names records use.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, p, 8);
    std::memcpy(&a1, p + n - 8, 8);
    std::memcpy(&b0, q, 8);
    std::memcpy(&b1, q + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, p, 4);
    std::memcpy(&a1, p + n - 4, 4);
    std::memcpy(&b0, q, 4);
    std::memcpy(&b1, q + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != q[i]) return false;
    }
    return true;
  }
  return std::memcmp(p, q, n) == 0;
}

}  // namespace detail

template <JsonRecord T>
ReadResult read_record_members(const Reader& r, std::span<const Node> members, std::uint32_t end, T& out) {
  constexpr std::size_t N = field_count<T>();
  static constexpr auto names = detail::packed_field_names<T>(std::make_index_sequence<N>{});
  static constexpr auto presences = detail::field_presences<T>(std::make_index_sequence<N>{});
  std::array<bool, N == 0 ? 1 : N> seen{};
  // Writers put the fields in declared order, so the field after the last
  // one found is tried first.
  std::size_t next = 0;
  for (const Node& m : members) {
    const std::string_view key = m.key();
    std::size_t idx = N;
    if (next < N && detail::same_name(names[next], key)) {
      idx = next;
    } else {
      for (std::size_t i = 0; i < N; ++i) {
        if (detail::same_name(names[i], key)) {
          idx = i;
          break;
        }
      }
    }
    if (idx == N) continue;  // unknown keys are skipped
    next = idx + 1;
    if (seen[idx]) return std::unexpected(duplicate_field(names[idx], r.doc->key_end(m)));
    seen[idx] = true;
    if (auto res = detail::read_field_at(r, idx, m, out, std::make_index_sequence<N>{}); !res) return res;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && presences[i] == Presence::Required) return std::unexpected(missing_field(names[i], end));
  }
  return {};
}

// The array form: element i is field i. `desc` is "struct X" or
// "struct variant U::X" for the length error.
template <JsonRecord T>
ReadResult read_record_elements(const Reader& r, std::span<const Node> elements, std::uint32_t end, T& out,
                                std::string_view desc) {
  constexpr std::size_t N = field_count<T>();
  static constexpr auto presences = detail::field_presences<T>(std::make_index_sequence<N>{});
  std::size_t given = elements.size();
  for (std::size_t i = 0; i < N; ++i) {
    if (i < given) {
      if (auto res = detail::read_field_at(r, i, elements[i], out, std::make_index_sequence<N>{}); !res) return res;
    } else if (presences[i] != Presence::Defaulted) {
      return std::unexpected(invalid_length(i, with_elements(desc, N), end));
    }
  }
  if (given > N) {
    if (r.buffered) return std::unexpected(invalid_length(given, elements_in_sequence(N), end));
    return std::unexpected(ReadError{"trailing characters", elements[N].start + 1});
  }
  return {};
}

template <JsonRecord T>
ReadResult read_record(const Reader& r, const Node& n, T& out, std::string_view desc) {
  if (n.type == Type::Object) return read_record_members(r, r.children(n), n.end, out);
  if (n.type == Type::Array) return read_record_elements(r, r.children(n), n.end, out, desc);
  return std::unexpected(invalid_type(r, n, desc));
}

namespace detail {

// Whether a name is written as it stands between quotes.
constexpr bool plain_name(std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class T, class W, std::size_t... I>
void write_fields_at(W& w, const T& v, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto fields = T::json_fields();
  (([&] {
     constexpr auto f = std::get<I>(fields);
     using F = std::remove_cvref_t<decltype(f)>;
     const auto& value = v.*(f.member);
     if (should_skip(f, value)) return;
     if constexpr (plain_name(f.name) && std::is_same_v<typename F::Coder, Codec<std::string>>) {
       w.plain_key_string(f.name, value);
       return;
     } else if constexpr (plain_name(f.name) && std::is_same_v<typename F::Coder, Codec<std::optional<std::string>>>) {
       if (value) return w.plain_key_string(f.name, *value);
     }
     if constexpr (plain_name(f.name)) {
       w.plain_key(f.name);
     } else {
       w.key(f.name);
     }
     F::Coder::write(w, value);
   }()),
   ...);
}

}  // namespace detail

// Writes the fields of a record into an object already begun.
template <JsonRecord T, class W>
void write_record_fields(W& w, const T& v) {
  detail::write_fields_at(w, v, std::make_index_sequence<field_count<T>()>{});
}

template <JsonRecord T>
struct Codec<T> {
  static std::string expected() { return "struct " + std::string(T::json_name); }
  static ReadResult read(const Reader& r, const Node& n, T& out) {
    static const std::string desc = expected();
    return read_record(r, n, out, desc);
  }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  }
};

// ----------------------------------------------------------------------------
// Internally tagged unions: {"<tag>": "<name>", ...fields} or
// ["<name>", field0, field1, ...].

template <std::size_t N>
struct UnionInfo {
  std::string_view tag;
  std::string_view type_name;
  std::array<std::string_view, N> names;
  // How held content names a null it meets.
  std::string_view null_text = "unit value";
  // Whether a non-negative integer tag selects the alternative at that index
  // ("variant index 0 <= i < N" when out of range).
  bool index_tags = false;
};

template <class T>
concept JsonUnion = requires { json_union(std::type_identity<T>{}); };

namespace detail {

ReadResult read_variant_name(const Reader& r, const Node& n, std::span<const std::string_view> names,
                             std::size_t& out);
// A non-negative integer tag: the alternative at that index.
ReadResult read_variant_index(const Node& n, std::size_t count, std::size_t& out);

template <class V, std::size_t I>
ReadResult read_alternative(const Reader& r, std::span<const Node> content, bool array_form, std::uint32_t end,
                            std::string_view desc, V& out) {
  using Alt = std::variant_alternative_t<I, V>;
  Alt alt{};
  ReadResult res = array_form ? read_record_elements(r, content, end, alt, desc)
                              : read_record_members(r, content, end, alt);
  if (!res) return res;
  out.template emplace<I>(std::move(alt));
  return {};
}

template <class V, std::size_t... I>
ReadResult read_alternative_at(const Reader& r, std::size_t idx, std::span<const Node> content, bool array_form,
                               std::uint32_t end, std::string_view desc, V& out,
                               std::index_sequence<I...>) {
  ReadResult res;
  (void)((idx == I ? (res = read_alternative<V, I>(r, content, array_form, end, desc, out), true) : false) ||
         ...);
  return res;
}

}  // namespace detail

template <JsonUnion V>
struct Codec<V> {
  static constexpr auto info = json_union(std::type_identity<V>{});
  static_assert(info.names.size() == std::variant_size_v<V>, "one wire name per alternative");

  static std::string expected() { return "internally tagged enum " + std::string(info.type_name); }

  static constexpr bool all_plain_names() {
    for (std::string_view name : info.names) {
      if (!detail::plain_name(name)) return false;
    }
    return true;
  }

  static ReadResult read_tag(const Reader& r, const Node& n, std::size_t& idx) {
    if (info.index_tags && n.type == Type::UInt) return detail::read_variant_index(n, info.names.size(), idx);
    return detail::read_variant_name(r, n, std::span<const std::string_view>(info.names), idx);
  }

  static ReadResult read(const Reader& outer, const Node& n, V& out) {
    if (n.type != Type::Object && n.type != Type::Array) return std::unexpected(invalid_type(outer, n, expected()));
    auto kids = outer.children(n);
    std::size_t idx = 0;
    std::span<const Node> content;
    bool array_form = n.type == Type::Array;
    if (array_form) {
      if (kids.empty()) return std::unexpected(missing_field(info.tag, n.end));
      if (auto res = read_tag(outer, kids[0], idx); !res) return res;
      content = kids.subspan(1);
    } else {
      const Node* tag_node = nullptr;
      for (const Node& m : kids) {
        if (m.key() != info.tag) continue;
        if (tag_node != nullptr) return std::unexpected(duplicate_field(info.tag, outer.doc->key_end(m)));
        tag_node = &m;
        if (auto res = read_tag(outer, m, idx); !res) return res;
      }
      if (tag_node == nullptr) return std::unexpected(missing_field(info.tag, n.end));
      content = kids;
    }
    // The body was held whole before its variant was known; its errors
    // surface once the whole union value has been read.
    Reader inner = outer;
    inner.buffered = true;
    inner.null_text = info.null_text;
    std::string desc = "struct variant " + std::string(info.type_name) + "::" + camel_name(info.names[idx]);
    auto res = detail::read_alternative_at(inner, idx, content, array_form, n.end, desc, out,
                                           std::make_index_sequence<std::variant_size_v<V>>{});
    if (!res) {
      ReadError e = std::move(res.error());
      e.offset = n.end;
      return std::unexpected(std::move(e));
    }
    return {};
  }

  template <class W>
  static void write(W& w, const V& v) {
    w.begin_object();
    if constexpr (detail::plain_name(info.tag) && all_plain_names()) {
      w.plain_key_plain_string(info.tag, info.names[v.index()]);
    } else if constexpr (detail::plain_name(info.tag)) {
      w.plain_key(info.tag);
      w.string(info.names[v.index()]);
    } else {
      w.key(info.tag);
      w.string(info.names[v.index()]);
    }
    std::visit([&](const auto& alt) { write_record_fields(w, alt); }, v);
    w.end_object();
  }
};

// The wire name of the alternative a union holds.
template <JsonUnion V>
constexpr std::string_view union_name(const V& v) {
  return Codec<V>::info.names[v.index()];
}

// ----------------------------------------------------------------------------
// Entry points.

// Reads a whole text as T, with the error's line and column.
template <class T>
std::expected<T, Error> from_json(std::string_view text, Reader options = {}) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Reader r = options;
  r.doc = &*doc;
  T out{};
  if (auto res = Codec<T>::read(r, doc->root(), out); !res)
    return std::unexpected(Error{std::move(res.error().message), doc->position(res.error().offset)});
  return out;
}

// Reads one node of a parsed document as T.
template <class T>
std::expected<T, Error> from_node(const Document& doc, const Node& n, Reader options = {}) {
  Reader r = options;
  r.doc = &doc;
  T out{};
  if (auto res = Codec<T>::read(r, n, out); !res)
    return std::unexpected(Error{std::move(res.error().message), doc.position(res.error().offset)});
  return out;
}

template <class T, class Out>
void write_json(Out& out, const T& v, bool pretty = false) {
  Writer<Out> w(out, pretty);
  Codec<T>::write(w, v);
}

// Compact text.
template <class T>
std::string to_json(const T& v) {
  std::string s;
  write_json(s, v, false);
  return s;
}

// The two-space indented form that files use.
template <class T>
std::string to_json_pretty(const T& v) {
  std::string s;
  write_json(s, v, true);
  return s;
}

// For texts that carry secret values: the buffer is wiped when released.
template <class T>
SecretString to_json_secret(const T& v, bool pretty = false) {
  SecretString s;
  write_json(s, v, pretty);
  return s;
}

}  // namespace tresk::base::json
