#include "tresk/base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tresk::base::unicode
