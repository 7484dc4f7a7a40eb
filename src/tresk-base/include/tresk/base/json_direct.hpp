#pragma once
// Records read straight from text, without a document tree, when the text
// is in exactly the form our compact writer gives them: members in declared
// order, no white space, strings of plain ASCII without escapes, integers
// without fraction or exponent. Anything else is declined (false), never
// refused: the caller then reads the same text through the document and the
// record readers, which decide with their own texts. What is accepted here
// is read as those readers read it, so both ways give equal records.
//
// Only what the listing replies hold is read here: booleans, integers,
// strings, enumerations, optionals, sequences and records whose fields use
// their type's own codec. A type without a direct form declines.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tresk/base/json_record.hpp"

namespace tresk::base::json {

// A position in compact text; every step moves past what it accepted.
class DirectCursor {
 public:
  explicit DirectCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool done() const { return p_ == end_; }
  // Where the cursor is, and the end of its text: for a reader of its own
  // that moves the cursor on with skip_to.
  const char* at() const { return p_; }
  const char* end() const { return end_; }
  // `p` lies between at() and end().
  void skip_to(const char* p) { p_ = p; }
  bool peek(char c) const { return p_ != end_ && *p_ == c; }
  // Moves past `s` when the text goes on with it.
  [[gnu::always_inline]] bool take(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
    p_ += s.size();
    return true;
  }
  [[gnu::always_inline]] bool take(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  // A member's `"name":`, after a comma unless it is the first.
  [[gnu::always_inline]] bool take_key(std::string_view name, bool first) {
    const std::size_t n = name.size() + 3 + (first ? 0 : 1);
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    const char* q = p_;
    if (!first && *q++ != ',') return false;
    if (*q != '"' || q[name.size() + 1] != '"' || q[name.size() + 2] != ':') return false;
    if (!detail::same_name(std::string_view(q + 1, name.size()), name)) return false;
    p_ += n;
    return true;
  }
  // A string of printable ASCII without escapes, quotes included.
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const char* s = p_;
    p_ = detail::skip_plain(p_, end_);
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(s, static_cast<std::size_t>(p_ - s));
    ++p_;
    return true;
  }
  // `-?digits` with no leading zero, not followed by a fraction, an
  // exponent or another digit; its magnitude must fit in 64 bits.
  bool integer(bool& negative, std::uint64_t& magnitude) {
    negative = take('-');
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t v = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const auto d = static_cast<unsigned>(*p_ - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
        ++p_;
      }
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    magnitude = v;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

template <class T>
bool read_direct(DirectCursor& in, T& out);

namespace detail {

template <class T>
struct direct_vector : std::false_type {};
template <class T>
struct direct_vector<std::vector<T>> : std::true_type {};

template <class T>
constexpr bool has_direct_form();

template <class F>
constexpr bool field_has_direct_form() {
  using M = typename F::Member;
  return std::is_same_v<typename F::Coder, Codec<M>> && has_direct_form<M>();
}

template <class T, std::size_t... I>
constexpr bool fields_have_direct_form(std::index_sequence<I...>) {
  return (field_has_direct_form<std::remove_cvref_t<decltype(std::get<I>(T::json_fields()))>>() && ...);
}

template <class T>
constexpr bool has_direct_form() {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return !std::is_same_v<T, char>;
  } else if constexpr (JsonEnum<T>) {
    return true;
  } else if constexpr (is_optional<T>::value) {
    return has_direct_form<typename T::value_type>();
  } else if constexpr (direct_vector<T>::value) {
    return has_direct_form<typename T::value_type>();
  } else if constexpr (JsonRecord<T>) {
    return fields_have_direct_form<T>(std::make_index_sequence<field_count<T>()>{});
  } else {
    return false;
  }
}

// The fields in declared order; one the text leaves out keeps its default,
// as the record reader leaves it, unless it is required.
template <class T, std::size_t... I>
bool read_direct_fields(DirectCursor& in, T& out, bool first, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto fields = T::json_fields();
  [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    constexpr auto f = std::get<K>(fields);
    if (!in.take_key(f.name, first)) return f.presence != Presence::Required;
    first = false;
    return read_direct(in, out.*(f.member));
  };
  return (one(std::integral_constant<std::size_t, I>{}) && ...);
}

}  // namespace detail

// Whether read_direct can ever accept a T.
template <class T>
inline constexpr bool has_direct_form = detail::has_direct_form<T>();

// Reads one value into `out`, which holds a default value as the record
// readers' targets do; false when the text is not in the writer's form, and
// `out` then holds nothing a caller may rely on.
template <class T>
bool read_direct(DirectCursor& in, T& out) {
  if constexpr (!has_direct_form<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (in.take("true")) {
      out = true;
      return true;
    }
    out = false;
    return in.take("false");
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string_view s;
    if (!in.plain_string(s)) return false;
    out.assign(s.data(), s.size());
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    bool negative = false;
    std::uint64_t v = 0;
    if (!in.integer(negative, v)) return false;
    if (negative) {
      // Zero may carry a sign; every other negative number is for a signed
      // type to take, within its range.
      if (v == 0) {
        out = 0;
        return true;
      }
      if constexpr (std::is_unsigned_v<T>) {
        return false;
      } else {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1) return false;
        out = static_cast<T>(-static_cast<std::int64_t>(v - 1) - 1);
        return true;
      }
    }
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (JsonEnum<T>) {
    std::string_view s;
    if (!in.plain_string(s)) return false;
    static constexpr auto names = enum_names<T>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (detail::same_name(names[i], s)) {
        out = static_cast<T>(i);
        return true;
      }
    }
    return false;
  } else if constexpr (is_optional<T>::value) {
    if (in.take("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_direct(in, *out);
  } else if constexpr (detail::direct_vector<T>::value) {
    if (!in.take('[')) return false;
    out.clear();
    if (in.take(']')) return true;
    // A listing's inner lists (tags, paths, fields) are short: room for a
    // few at once spares them a regrowth each.
    if (out.capacity() == 0) out.reserve(4);
    do {
      if (!read_direct(in, out.emplace_back())) return false;
    } while (in.take(','));
    return in.take(']');
  } else {
    if (!in.take('{')) return false;
    if (!detail::read_direct_fields(in, out, true, std::make_index_sequence<field_count<T>()>{})) return false;
    return in.take('}');
  }
}

// The fields of a record inside an object already begun (after a union's
// tag): each after a comma.
template <JsonRecord T>
bool read_direct_members(DirectCursor& in, T& out) {
  if constexpr (!has_direct_form<T>) {
    return false;
  } else {
    return detail::read_direct_fields(in, out, false, std::make_index_sequence<field_count<T>()>{});
  }
}

}  // namespace tresk::base::json
