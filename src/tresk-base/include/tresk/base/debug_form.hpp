#pragma once
// Debug forms: a one-line, developer-facing rendering of any declared record,
// union or enumeration, built from the same declarations as its JSON.
//
//   SecretMeta { name: "API_KEY", kind: ApiKey, scope: None, tags: [], ... }
//
// A record prints its json_name and its fields in declaration order; a union
// alternative prints the UpperCamelCase form of its wire name instead; a record
// without fields prints its name alone. Enumerators print as the UpperCamelCase
// form of their spelling, texts quoted with escapes, optionals as None or
// Some(...), lists as [a, b]. Secret material (SecretString members, and fields
// declared with a Masked codec) prints as kMaskedValue, never as its text.
//
// Nothing here is a user interface; a few error texts embed a whole result.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/json_record.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::base {

// What a secret value prints as.
inline constexpr std::string_view kMaskedValue = "<redacted>";

template <class T>
void append_debug_form(std::string& out, const T& value);

namespace debug_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

template <class F>
constexpr bool is_masked_field() {
  return requires { F::Coder::masked; };
}

// The fields of a record between braces, or nothing for a unit record.
template <json::JsonRecord T>
void append_record(std::string& out, std::string_view name, const T& value) {
  out += name;
  if constexpr (json::field_count<T>() != 0) {
    static constexpr auto fields = T::json_fields();
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using F = std::remove_cvref_t<decltype(f)>;
             if (!first) out += ", ";
             first = false;
             out += f.name;
             out += ": ";
             if constexpr (is_masked_field<F>()) {
               out += kMaskedValue;
             } else {
               append_debug_form(out, value.*(f.member));
             }
           }()),
           ...);
        },
        fields);
    out += " }";
  }
}

}  // namespace debug_detail

template <class T>
void append_debug_form(std::string& out, const T& value) {
  using namespace debug_detail;
  if constexpr (std::is_same_v<T, SecretString>) {
    out += kMaskedValue;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += json::format_double_plain(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += json::debug_quote(value);
  } else if constexpr (json::is_optional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug_form(out, *value);
      out += ')';
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ", ";
      append_debug_form(out, value[i]);
    }
    out += ']';
  } else if constexpr (is_text_map<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ", ";
      first = false;
      out += json::debug_quote(k);
      out += ": ";
      append_debug_form(out, v);
    }
    out += '}';
  } else if constexpr (json::JsonEnum<T>) {
    out += json::camel_name(json::enum_name(value));
  } else if constexpr (json::JsonUnion<T>) {
    const std::string name = json::camel_name(json::union_name(value));
    std::visit([&](const auto& alt) { append_record(out, name, alt); }, value);
  } else if constexpr (json::JsonRecord<T>) {
    append_record(out, T::json_name, value);
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this type");
  }
}

template <class T>
std::string debug_form(const T& value) {
  std::string out;
  append_debug_form(out, value);
  return out;
}

}  // namespace tresk::base
