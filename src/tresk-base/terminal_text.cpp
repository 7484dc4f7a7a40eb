// Control characters made visible before text reaches a terminal.
#include "tresk/base/terminal_text.hpp"

#include "tresk/base/unicode.hpp"

namespace tresk::base {

namespace {

void append_hex(std::string& out, std::string_view prefix, unsigned char b, std::string_view suffix = {}) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  out += kDigits[b >> 4];
  out += kDigits[b & 0xf];
  out += suffix;
}

}  // namespace

std::string escape_controls(std::string_view text, Breaks breaks) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      if (b >= 0x20 && b != 0x7f) {
        out += static_cast<char>(b);
      } else if ((b == '\n' || b == '\t') && breaks == Breaks::Keep) {
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        append_hex(out, "\\x", b);
      }
      continue;
    }
    const std::size_t start = pos;
    bool valid = true;
    const char32_t c = unicode::detail::next_scalar(text, pos, valid);
    if (!valid) {
      for (std::size_t i = start; i < pos; ++i) append_hex(out, "\\x", static_cast<unsigned char>(text[i]));
    } else if (c >= 0x80 && c <= 0x9f) {
      append_hex(out, "\\u{", static_cast<unsigned char>(c), "}");
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}


}  // namespace tresk::base
