#pragma once
// A secret value and the byte strings under which it may show up in output.
//
// A value that a program printed can reach an agent raw or encoded: base64
// (also as part of a longer encoded text, such as the user:password of an
// Authorization: Basic header), percent or form encoding, a JSON writer's
// escapes, hex, base32, another letter case, wrapped into lines.
// variants_for turns one named value into one Pattern per distinct form;
// the Matcher (matcher.hpp) finds and replaces them all in one pass.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::mask {

// One byte string to mask and the name its marker shows. The bytes are as
// secret as the value they came from; SecretBytes wipes them on release.
struct Pattern {
  std::string name;
  base::SecretBytes bytes;
};

// The patterns of one value, sorted bytewise with duplicates removed, each
// named `name`; none for an empty value. Forms shorter than 4 bytes are left
// out unless the form is the value itself (a 1-byte value is still masked
// raw, not wherever its 2-character hex happens to occur).
//
// The forms (each only where it differs from the others):
//   - the value itself; ASCII lower case and upper case of it;
//   - base64, standard and URL-safe alphabets, padded and unpadded; the
//     standard padded text cut into lines of 64 and of 76 characters (when
//     longer), joined by "\n", "\r\n", or the JSON escapes "\\n", "\\r\\n";
//     standard base64 with every "/" written "\/" (PHP's JSON);
//   - the part of a longer base64 text that only this value's bytes decide,
//     for the value at each of the three byte offsets of the encoded input,
//     in both alphabets (a token inside base64("user:" + token));
//   - percent-encoding of every byte (upper- and lower-case hex); of every
//     byte but the unreserved A-Z a-z 0-9 - . _ ~ (upper and lower);
//     JavaScript's encodeURIComponent (also keeps ! ' ( ) *); form encoding
//     (space as "+", upper-case hex) with the RFC 3986 unreserved set and
//     with the WHATWG one (keeps *, escapes ~);
//   - JSON string contents (without the quotes) of the value read as UTF-8
//     with U+FFFD for invalid bytes, as JSON writers choose to write it:
//     minimal escaping; non-ASCII as \uXXXX in lower or upper-case hex;
//     "/" as "\/" (alone and with lower-case \u); HTML-safe as Go writes it
//     (<, >, & and U+2028/9 as \u00xx, other controls as \u00xx); the
//     .NET default (" & ' + < > ` and non-ASCII as upper-case \u00XX); every
//     control character as \u00xx or \u00XX;
//   - hex in lower and upper case; base32 (RFC 4648) padded and unpadded,
//     upper and lower case;
//   - the value itself cut into lines of 64, 76 and 80 bytes joined by "\n"
//     or "\r\n", when it is longer than the line and holds no "\n".
std::vector<Pattern> variants_for(std::string_view name, std::span<const std::uint8_t> value);
std::vector<Pattern> variants_for(std::string_view name, std::string_view value);

}  // namespace tresk::mask
