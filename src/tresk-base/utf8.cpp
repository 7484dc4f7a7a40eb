// The UTF-8 helpers of unicode.hpp that need no character data, apart from
// the ICU-backed ones so that a program using only these does not load ICU.
#include "tresk/base/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace tresk::base::unicode {

namespace detail {

// Well-formed sequences per the Unicode standard's table of UTF-8 byte
// sequences; the second byte's range depends on the lead, the others are
// always 80..BF. A subpart ends at the first byte that cannot continue it,
// and that byte is not consumed.
char32_t next_scalar(std::string_view text, std::size_t& pos, bool& valid) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(pos++);
  valid = true;
  if (lead < 0x80) return lead;

  int trail = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  char32_t c = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    trail = 1;
    c = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    trail = 2;
    c = lead & 0x0f;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    valid = false;
    return U'\uFFFD';
  }
  for (int i = 0; i < trail; ++i) {
    if (pos >= text.size() || at(pos) < lo || at(pos) > hi) {
      valid = false;
      return U'\uFFFD';
    }
    c = c << 6 | (at(pos++) & 0x3f);
    lo = 0x80;
    hi = 0xbf;
  }
  return c;
}

}  // namespace detail

bool is_valid_utf8(std::string_view text) {
  if (is_ascii(text)) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Plain ASCII, which nearly every text is, eight bytes at a time.
    if (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool valid = true;
    detail::next_scalar(text, pos, valid);
    if (!valid) return false;
  }
  return true;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](char32_t, std::string_view) { ++n; });
  return n;
}

std::string decode_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool valid = true;
    detail::next_scalar(text, pos, valid);
    if (valid) {
      out.append(text.substr(start, pos - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_scalars && pos < text.size(); ++n) {
    bool valid = true;
    detail::next_scalar(text, pos, valid);
  }
  return text.substr(0, pos);
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    bool valid = true;
    detail::next_scalar(text, pos, valid);
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

}  // namespace tresk::base::unicode
