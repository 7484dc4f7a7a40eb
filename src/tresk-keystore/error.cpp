#include "tresk/keystore/error.hpp"

#include <fmt/format.h>

#include <cstdlib>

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
  std::abort();
}

std::string KeystoreError::debug_string() const {
  switch (kind_) {
    case Kind::NotFound:
      return "NotFound(" + escape_debug(text_) + ")";
    case Kind::Platform:
      return "Platform(" + escape_debug(text_) + ")";
    case Kind::Unavailable:
      return "Unavailable";
  }
  std::abort();
}

std::ostream& operator<<(std::ostream& out, const KeystoreError& error) { return out << error.debug_string(); }

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tresk::keystore
