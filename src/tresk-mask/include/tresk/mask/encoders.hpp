#pragma once
// The encoders variants_for builds its forms with. Each is a pure function;
// its output is as secret as its input, so it is a zeroing buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tresk/base/secret.hpp"

namespace tresk::mask {

using Bytes = std::span<const std::uint8_t>;

// Two hex digits per byte, "0123456789ABCDEF" when `upper`, else lower case.
base::SecretBytes hex_encode(Bytes data, bool upper);

// "%" and two hex digits for every byte: no byte is left as it is.
base::SecretBytes percent_encode(Bytes data, bool upper);

// Which bytes the URL encoders leave as they are.
enum class UrlSafeSet {
  Unreserved,    // RFC 3986: A-Z a-z 0-9 - . _ ~
  UriComponent,  // JavaScript encodeURIComponent: the unreserved and ! ' ( ) *
  FormWhatwg,    // WHATWG application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _
};

// Percent-encoding that keeps the bytes of `keep` as they are; with
// `space_as_plus` a space becomes "+" (form encoding).
base::SecretBytes url_encode(Bytes data, UrlSafeSet keep, bool upper, bool space_as_plus);

// RFC 4648 base32 (alphabet A-Z 2-7), 8 characters per 5 bytes; with
// `padding` the last group is filled up with "=" to 8 characters.
base::SecretBytes base32_encode(Bytes data, bool padding);

// RFC 4648 base64, standard (+ /) or URL-safe (- _) alphabet.
base::SecretBytes base64_encode(Bytes data, bool url_safe, bool padding);

// The characters of base64(filler + data + more) that depend only on `data`,
// for a filler of `offset` bytes (0, 1 or 2) and any bytes after it: what
// shows of a value that sits inside a longer encoded text.
base::SecretBytes base64_inner(Bytes data, std::size_t offset, bool url_safe);

// The input cut into chunks of `width` bytes (the last may be shorter)
// joined by `separator`; nothing after the last; empty for an empty input.
base::SecretBytes wrap_bytes(Bytes data, std::size_t width, std::string_view separator);

// How a JSON writer escapes a string's contents.
struct JsonStyle {
  enum class NonAscii { Raw, LowerHex, UpperHex };
  enum class Html { None, Go, DotNet };
  NonAscii non_ascii = NonAscii::Raw;
  Html html = Html::None;
  bool escape_slash = false;
  // Every control character as \u00xx, none as \b \t \n \f \r.
  bool long_controls = false;
  bool upper_hex_controls = false;
};

// The JSON string contents (no quotes) of `data` read as UTF-8, each
// ill-formed subpart as U+FFFD. With JsonStyle{} : " and \ after a
// backslash; \b \t \n \f \r; other bytes below 0x20 as \u00 and two
// lower-case hex digits; everything else (/, DEL, non-ASCII as UTF-8) as
// it is. NonAscii writes every character above 0x7F as \u and four hex
// digits per UTF-16 unit, high surrogate first.
base::SecretBytes json_escape(Bytes data, const JsonStyle& style);

}  // namespace tresk::mask
