#pragma once
// Finds stored text that is not UTF-8 before it is sealed. A body with such
// text would be written as JSON the vault's own reader refuses, and from then
// on every lookup that meets the record fails. The walk follows the fields a
// record declares for JSON, so a new text field is covered without a change
// here. Byte strings (values) are not text and are not looked at.
//
// Not part of the component's interface.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/unicode.hpp"

namespace tresk::vault::detail {

template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_std_variant : std::false_type {};
template <class... T>
struct is_std_variant<std::variant<T...>> : std::true_type {};

// Whether `v` holds text that is not UTF-8; `path` then names where, as
// dotted field names ("fields.label").
template <class T>
bool has_invalid_text(const T& v, std::string& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    return !base::unicode::is_valid_utf8(v);
  } else if constexpr (is_std_optional<T>::value) {
    return v && has_invalid_text(*v, path);
  } else if constexpr (is_std_vector<T>::value) {
    if constexpr (std::is_arithmetic_v<typename T::value_type>) {
      return false;  // bytes
    } else {
      for (const auto& e : v) {
        if (has_invalid_text(e, path)) return true;
      }
      return false;
    }
  } else if constexpr (is_std_variant<T>::value) {
    return std::visit([&](const auto& alt) { return has_invalid_text(alt, path); }, v);
  } else if constexpr (requires { T::json_fields(); }) {
    return std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] const auto check = [&](const auto& field) {
            if (!has_invalid_text(v.*(field.member), path)) return false;
            path = path.empty() ? std::string(field.name) : std::string(field.name) + "." + path;
            return true;
          };
          return (check(f) || ...);
        },
        T::json_fields());
  } else {
    return false;  // numbers, flags, enumerations
  }
}

// The field path of the first text in `v` that is not UTF-8.
template <class T>
std::optional<std::string> invalid_text_field(const T& v) {
  std::string path;
  if (has_invalid_text(v, path)) return path;
  return std::nullopt;
}

}  // namespace tresk::vault::detail
