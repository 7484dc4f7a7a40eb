#pragma once
// Unicode text helpers on UTF-8 strings, backed by ICU's character data.
//
// Texts are UTF-8. Where a function meets ill-formed UTF-8 it treats each
// maximal ill-formed subpart (Unicode chapter 3, "U+FFFD substitution of
// maximal subparts") as one character that has no property: it is not white
// space, not a letter, and counts as one scalar.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tresk::base::unicode {

// Character properties, per code point.
bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);
// General category Cf: bidi controls, zero-width characters and the like,
// which change how text around them is shown without showing themselves.
bool is_format(char32_t c);

// Removes leading and trailing White_Space characters; the result views the
// input.
std::string_view trim(std::string_view text);

// Full Unicode lower-case mapping with the root locale (no Turkish or
// Lithuanian tailoring); one character may become several ("İ" gives
// "i" + U+0307) and a final capital sigma becomes "ς". Ill-formed input
// sequences come out as U+FFFD.
std::string to_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Whether every byte is below 0x80 (then the text is UTF-8 too): whole
// words, the end covered by a word that overlaps bytes already seen.
inline bool is_ascii(std::string_view text) noexcept {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      acc |= word;
    }
    std::uint64_t last;
    std::memcpy(&last, p + n - 8, 8);
    return ((acc | last) & kHighs) == 0;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080U) == 0;
  }
  unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return acc < 0x80;
}

// Number of Unicode scalar values.
std::size_t scalar_count(std::string_view text);

// Decodes UTF-8, replacing each maximal ill-formed subpart with U+FFFD; the
// result is always valid UTF-8, and valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view text);

// Longest prefix holding at most `max_scalars` scalars. Never splits a
// character.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

// Longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// Calls `f(char32_t c, std::string_view raw)` for each character; `c` is
// U+FFFD for an ill-formed subpart, whose bytes are `raw`.
template <class F>
void for_each_scalar(std::string_view text, F&& f);

namespace detail {
// Decodes one character at `pos` and advances `pos`; returns U+FFFD for an
// ill-formed subpart (and sets `valid` to false).
char32_t next_scalar(std::string_view text, std::size_t& pos, bool& valid);
}  // namespace detail

template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool valid = true;
    const char32_t c = detail::next_scalar(text, pos, valid);
    f(c, text.substr(start, pos - start));
  }
}

}  // namespace tresk::base::unicode
