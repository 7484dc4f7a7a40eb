#pragma once
// Declared records written with the members of every object in ascending
// byte order of their names instead of the declared order: the text a JSON
// value whose objects are ordered maps gives, written straight from the
// records without building that value. Omissions follow each field's
// declaration as in the declared-order writer; maps are ordered already; a
// union's tag takes its place among the fields by its name. A type with a
// hand-written codec is written as that codec writes it.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tresk/base/json_record.hpp"

namespace tresk::base::json {

template <class T, class W>
void write_sorted(W& w, const T& v);

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

// The declared positions of a record's fields, ordered by name.
template <JsonRecord T>
constexpr auto sorted_field_order() {
  constexpr std::size_t N = field_count<T>();
  constexpr auto names = field_names<T>(std::make_index_sequence<N>{});
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  for (std::size_t i = 1; i < N; ++i) {
    for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  return order;
}

template <bool Plain, class W, class T, class F>
void write_sorted_field(W& w, const T& v, const F& f) {
  using M = typename F::Member;
  const auto& value = v.*(f.member);
  if (should_skip(f, value)) return;
  if constexpr (Plain) {
    w.plain_key(f.name);
  } else {
    w.key(f.name);
  }
  // A field that names its own codec has a form of its own (base64, a
  // count); every other field is written by its type.
  if constexpr (std::is_same_v<typename F::Coder, Codec<M>>) {
    write_sorted(w, value);
  } else {
    F::Coder::write(w, value);
  }
}

// The fields in name order; `extra` (a union's tag) is written where its
// name `extra_name` falls among them, when it has one.
template <class W, class T, class Extra, std::size_t... P>
void write_fields_sorted(W& w, const T& v, std::string_view extra_name, const Extra& extra,
                         std::index_sequence<P...>) {
  // Unused for a record without fields.
  [[maybe_unused]] static constexpr auto fields = T::json_fields();
  [[maybe_unused]] static constexpr auto order = sorted_field_order<T>();
  bool extra_done = extra_name.empty();
  [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    constexpr auto f = std::get<K>(fields);
    if (!extra_done && extra_name < f.name) {
      extra();
      extra_done = true;
    }
    write_sorted_field<plain_name(f.name)>(w, v, f);
  };
  (one(std::integral_constant<std::size_t, order[P]>{}), ...);
  if (!extra_done) extra();
}

}  // namespace detail

template <class T, class W>
void write_sorted(W& w, const T& v) {
  if constexpr (JsonUnion<T>) {
    constexpr auto info = Codec<T>::info;
    w.begin_object();
    auto tag = [&] {
      w.key(info.tag);
      w.string(info.names[v.index()]);
    };
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          detail::write_fields_sorted(w, alt, info.tag, tag, std::make_index_sequence<field_count<Alt>()>{});
        },
        v);
    w.end_object();
  } else if constexpr (JsonRecord<T>) {
    w.begin_object();
    detail::write_fields_sorted(w, v, {}, [] {}, std::make_index_sequence<field_count<T>()>{});
    w.end_object();
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_sorted(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_sorted(w, e);
    w.end_array();
  } else if constexpr (detail::is_text_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_sorted(w, e);
    }
    w.end_object();
  } else {
    Codec<T>::write(w, v);
  }
}

// Compact text in name order. Only for what holds no secret: the text is a
// plain string.
template <class T>
std::string to_json_sorted(const T& v) {
  std::string s;
  Writer<std::string> w(s);
  write_sorted(w, v);
  return s;
}

}  // namespace tresk::base::json
