// The encoders behind variants_for. They write straight into zeroing
// buffers: every form of a value is as secret as the value.

#include "tresk/mask/encoders.hpp"

#include <string_view>

#include "tresk/base/unicode.hpp"

namespace tresk::mask {
namespace {

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kBase64 only at indexes 62 and 63. In all these tables the index is the digit's
// value, so the order must not change.
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void put(base::SecretBytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void put_percent(base::SecretBytes& out, std::uint8_t b, std::string_view digits) {
  out.push_back('%');
  out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(digits[b & 15]));
}

// Spelled out as ASCII ranges because std::isalnum depends on the locale and could accept bytes
// above 0x7F.
bool is_alnum(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

// No set keeps '+', '%' or the space, so in form encoding a literal plus is escaped and stays
// distinct from the "+" that replaces a space.
bool kept_by(UrlSafeSet set, std::uint8_t b) {
  if (is_alnum(b)) return true;
  switch (set) {
    case UrlSafeSet::Unreserved: return b == '-' || b == '.' || b == '_' || b == '~';
    case UrlSafeSet::UriComponent:
      return b == '-' || b == '.' || b == '_' || b == '~' || b == '!' || b == '\'' || b == '(' || b == ')' || b == '*';
    case UrlSafeSet::FormWhatwg: return b == '*' || b == '-' || b == '.' || b == '_';
  }
  return false;
}

void put_u_escape(base::SecretBytes& out, std::uint32_t unit, bool upper) {
  const std::string_view digits = upper ? kUpperHex : kLowerHex;
  put(out, "\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<std::uint8_t>(digits[(unit >> shift) & 15]));
}

void put_utf16_escapes(base::SecretBytes& out, char32_t c, bool upper) {
  if (c > 0xFFFF) {
    const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
    put_u_escape(out, 0xD800 + (v >> 10), upper);
    put_u_escape(out, 0xDC00 + (v & 0x3FF), upper);
  } else {
    put_u_escape(out, static_cast<std::uint32_t>(c), upper);
  }
}

// The characters each HTML-safe writer escapes beyond the minimal set.
bool html_escaped(JsonStyle::Html html, char32_t c) {
  switch (html) {
    case JsonStyle::Html::None: return false;
    case JsonStyle::Html::Go: return c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029;
    case JsonStyle::Html::DotNet:
      return c == '"' || c == '&' || c == '\'' || c == '+' || c == '<' || c == '>' || c == '`' || c > 0x7E;
  }
  return false;
}

}  // namespace

base::SecretBytes hex_encode(Bytes data, bool upper) {
  const std::string_view digits = upper ? kUpperHex : kLowerHex;
  base::SecretBytes out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
    out.push_back(static_cast<std::uint8_t>(digits[b & 15]));
  }
  return out;
}

base::SecretBytes percent_encode(Bytes data, bool upper) {
  const std::string_view digits = upper ? kUpperHex : kLowerHex;
  base::SecretBytes out;
  out.reserve(data.size() * 3);
  for (const std::uint8_t b : data) put_percent(out, b, digits);
  return out;
}

base::SecretBytes url_encode(Bytes data, UrlSafeSet keep, bool upper, bool space_as_plus) {
  const std::string_view digits = upper ? kUpperHex : kLowerHex;
  base::SecretBytes out;
  // The worst case, every byte escaped to three; kept bytes leave part of it unused.
  out.reserve(data.size() * 3);
  for (const std::uint8_t b : data) {
    if (kept_by(keep, b)) {
      out.push_back(b);
    } else if (space_as_plus && b == ' ') {
      out.push_back('+');
    } else {
      put_percent(out, b, digits);
    }
  }
  return out;
}

base::SecretBytes base32_encode(Bytes data, bool padding) {
  base::SecretBytes out;
  out.reserve((data.size() + 4) / 5 * 8);
  std::uint64_t bits = 0;
  int count = 0;
  for (const std::uint8_t b : data) {
    // Old bits are left to run off the top of the word. At most 4 bits wait from earlier bytes, so
    // no more than 12 matter here, and the mask below ignores the rest.
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 5) {
      count -= 5;
      out.push_back(static_cast<std::uint8_t>(kBase32[(bits >> count) & 31]));
    }
  }
  // The 1 to 4 leftover bits become the high bits of a last digit filled with zeros. A single byte
  // 0xFF gives 31 ('7'), then its last three bits shifted to 28 ('4'): "74".
  if (count > 0) out.push_back(static_cast<std::uint8_t>(kBase32[(bits << (5 - count)) & 31]));
  if (padding) {
    while (out.size() % 8 != 0) out.push_back('=');
  }
  return out;
}

base::SecretBytes base64_encode(Bytes data, bool url_safe, bool padding) {
  const std::string_view alphabet = url_safe ? kBase64Url : kBase64;
  base::SecretBytes out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as a sum because data.size() - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(static_cast<std::uint8_t>(alphabet[(v >> shift) & 63]));
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two "=", two bytes give three and one: "f"
    // becomes "Zg==". The missing low bits are zero.
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(static_cast<std::uint8_t>(alphabet[(v >> 18) & 63]));
    out.push_back(static_cast<std::uint8_t>(alphabet[(v >> 12) & 63]));
    if (rest == 2) out.push_back(static_cast<std::uint8_t>(alphabet[(v >> 6) & 63]));
    if (padding) out.insert(out.end(), 3 - rest, '=');
  }
  return out;
}

base::SecretBytes base64_inner(Bytes data, std::size_t offset, bool url_safe) {
  // Character k of the encoding covers input bits [6k, 6k + 6); those inside
  // [8 * offset, 8 * (offset + size)) are the value's alone.
  base::SecretBytes padded(offset, 0);
  padded.insert(padded.end(), data.begin(), data.end());
  // Encoding the filler with the value puts the value at the right bit position. The filler's own
  // bytes do not matter, since every character they touch is cut off below.
  const base::SecretBytes full = base64_encode(padded, url_safe, false);
  // The start rounds up and the end rounds down, which drops characters shared with a neighbour.
  // Three bytes at offset 1 cover bits 8 to 32, so first = 13 / 6 = 2 and last = 32 / 6 = 5:
  // characters 2, 3 and 4 remain.
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t last = 8 * (offset + data.size()) / 6;
  // Short values may own no whole character: one byte at offset 1 gives first = 2 and last = 2. An
  // empty value there gives last = 1, below first, which would be an invalid range.
  if (last <= first) return {};
  return base::SecretBytes(full.begin() + static_cast<std::ptrdiff_t>(first),
                           full.begin() + static_cast<std::ptrdiff_t>(last));
}

base::SecretBytes wrap_bytes(Bytes data, std::size_t width, std::string_view separator) {
  base::SecretBytes out;
  // A zero width would never advance the loop, so it gives an empty result even when there is
  // data.
  if (data.empty() || width == 0) return out;
  out.reserve(data.size() + (data.size() / width + 1) * separator.size());
  for (std::size_t i = 0; i < data.size(); i += width) {
    if (i != 0) put(out, separator);
    // 130 bytes at width 64 give chunks of 64, 64 and 2.
    const std::size_t n = std::min(width, data.size() - i);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

base::SecretBytes json_escape(Bytes data, const JsonStyle& style) {
  base::SecretBytes out;
  // An estimate, not a bound: a control character can grow from one byte to six, and the buffer
  // then reallocates.
  out.reserve(data.size() + data.size() / 4);
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const bool html_upper = style.html == JsonStyle::Html::DotNet;
  // The order of the tests decides the form: controls first, then the HTML-safe set, then the
  // ordinary quote, backslash and slash escapes. The first that applies ends the work for that
  // character.
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
    if (c < 0x20) {
      const char* short_form = nullptr;
      switch (c) {
        case '\b': short_form = "\\b"; break;
        case '\t': short_form = "\\t"; break;
        case '\n': short_form = "\\n"; break;
        case '\f': short_form = "\\f"; break;
        case '\r': short_form = "\\r"; break;
        default: break;
      }
      // Go writes \b and \f as \u0008 and \u000c.
      if (style.html == JsonStyle::Html::Go && (c == '\b' || c == '\f')) short_form = nullptr;
      if (short_form && !style.long_controls) {
        put(out, short_form);
      } else {
        put_u_escape(out, static_cast<std::uint32_t>(c), style.upper_hex_controls || html_upper);
      }
      return;
    }
    // DotNet characters from 0x80 up are left for the non-ASCII branch, since they may need a
    // surrogate pair and this call writes one unit. Go's two non-ASCII characters, U+2028 and
    // U+2029, each fit in one.
    if (html_escaped(style.html, c) && (c < 0x80 || style.html == JsonStyle::Html::Go)) {
      put_u_escape(out, static_cast<std::uint32_t>(c), html_upper);
      return;
    }
    if (c == '"') return put(out, "\\\"");
    if (c == '\\') return put(out, "\\\\");
    if (c == '/' && style.escape_slash) return put(out, "\\/");
    if (c >= 0x80) {
      // Comes before the switch, so the DotNet style overrides whatever non_ascii says.
      if (style.html == JsonStyle::Html::DotNet) return put_utf16_escapes(out, c, true);
      switch (style.non_ascii) {
        case JsonStyle::NonAscii::Raw: break;
        case JsonStyle::NonAscii::LowerHex: return put_utf16_escapes(out, c, false);
        case JsonStyle::NonAscii::UpperHex: return put_utf16_escapes(out, c, true);
      }
      // An ill-formed subpart is U+FFFD in the lossy text.
      if (c == U'\uFFFD' && raw != "\xEF\xBF\xBD") return put(out, "\xEF\xBF\xBD");
    }
    // `raw` is the character's own input bytes, so text that needs no escape is copied without
    // being encoded again.
    put(out, raw);
  });
  return out;
}

}  // namespace tresk::mask
