/*
 * Renders a KeystoreError as text: message() gives a plain sentence, while debug_string(), which
 * operator<< prints, names the kind and quotes the text.
 */
#include "tresk/keystore/error.hpp"

#include <cstdlib>

#include "tresk/base/json_record.hpp"

namespace tresk::keystore {

std::string KeystoreError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return "item not found: " + text_;
    case Kind::Platform:
      return "platform error: " + text_;
    case Kind::Unavailable:
      return "keystore backend unavailable";
  }
  // Reached only if kind_ holds none of the listed values. Without a default label, compilers can
  // warn when a new kind is not handled.
  std::abort();
}

std::string KeystoreError::debug_string() const {
  switch (kind_) {
    case Kind::NotFound:
      return "NotFound(" + base::json::debug_quote(text_) + ")";
    case Kind::Platform:
      return "Platform(" + base::json::debug_quote(text_) + ")";
    case Kind::Unavailable:
      return "Unavailable";
  }
  std::abort();
}

std::ostream& operator<<(std::ostream& out, const KeystoreError& error) { return out << error.debug_string(); }

}  // namespace tresk::keystore
