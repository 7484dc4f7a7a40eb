// Control characters made visible before text reaches a terminal.
#include "tresk/base/terminal_text.hpp"

#include <cstdint>
#include <cstring>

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

// True when each of the eight bytes at `p` is printable ASCII (0x20-0x7e).
bool printable_ascii8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // A byte is out when its high bit is set, when it is below 0x20, or when
  // adding 1 carries it into the high bit (0x7f).
  const std::uint64_t low = (w - kOnes * 0x20) & ~w;
  const std::uint64_t del = (w & ~kHighs) + kOnes;
  return ((w | low | del) & kHighs) == 0;
}

}  // namespace

std::string escape_controls(std::string_view text, Breaks breaks) {
  std::string out;
  out.reserve(text.size());
  append_escaped_controls(out, text, breaks);
  return out;
}

void append_escaped_controls(std::string& out, std::string_view text, Breaks breaks) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A run of printable ASCII is copied as it is, eight bytes at a time.
    std::size_t run = pos;
    while (run + 8 <= text.size() && printable_ascii8(text.data() + run)) run += 8;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7f) ++run;
    if (run != pos) {
      out.append(text.data() + pos, run - pos);
      pos = run;
      if (pos == text.size()) break;
    }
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
}


}  // namespace tresk::base
