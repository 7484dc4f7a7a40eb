#include "tresk/base/unicode.hpp"

#include <unicode/uchar.h>

#include <vector>

namespace tresk::base::unicode {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_format(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

std::string_view trim(std::string_view text) {
  // An ASCII byte is a whole character: text that starts and ends with one
  // that is not white space needs no walk (most texts, and every line of a
  // long list trimmed one by one).
  auto plain = [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x80 && b != ' ' && (b < '\t' || b > '\r');
  };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    bool valid = true;
    const char32_t c = detail::next_scalar(text, next, valid);
    if (!valid || !is_white_space(c)) break;
    begin = next;
  }
  // Walk forward and remember where the last non-space character ended; a
  // backward UTF-8 walk would have to re-derive the subpart boundaries.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    bool valid = true;
    const char32_t c = detail::next_scalar(text, pos, valid);
    if (!valid || !is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Case_Ignorable: general category Mn, Me, Cf, Lm or Sk, or word-break
// class MidLetter, MidNumLet or Single_Quote. ICU keeps the word-break
// classes behind its property tables, which link its locale machinery in;
// the few characters in them are listed here, and the unit tests hold the
// whole mapping to ICU's own for every code point.
bool is_case_ignorable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_MODIFIER_LETTER:
    case U_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Cased: Lowercase, Uppercase or general category Lt.
bool is_cased(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isULowercase(u) || u_isUUppercase(u) || u_charType(u) == U_TITLECASE_LETTER;
}

// Final_Sigma's test in one direction from `at` (exclusive): the nearest
// character that is not case-ignorable is cased.
bool cased_beside(const std::vector<char32_t>& text, std::size_t at, bool forward) {
  std::size_t i = at;
  while (forward ? i + 1 < text.size() : i > 0) {
    i = forward ? i + 1 : i - 1;
    if (!is_case_ignorable(text[i])) return is_cased(text[i]);
  }
  return false;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// The root locale's full lower-case mapping differs from the simple one
// (u_tolower) in two places only: U+0130 becomes two code points, and a
// capital sigma at the end of a word becomes the final form. Mapping it
// here keeps ICU's locale and resource code, with its thousands of
// pointers for the loader to relocate, out of every program.
std::string to_lower(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& ch : out) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (ascii) return out;

  std::vector<char32_t> scalars;
  scalars.reserve(text.size());
  for_each_scalar(text, [&](char32_t c, std::string_view) { scalars.push_back(c); });
  out.clear();
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (c == 0x0130) {
      out += "i\u0307";
    } else if (c == 0x03A3) {
      const bool final_form = cased_beside(scalars, i, false) && !cased_beside(scalars, i, true);
      append_utf8(out, final_form ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
  }
  return out;
}

}  // namespace tresk::base::unicode
