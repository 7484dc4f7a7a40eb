#pragma once
// Text codecs for binary values: base64 (standard and URL-safe), hex, base32,
// percent-encoding, and random version-4 UUIDs.
//
// Every decoder is strict unless its name says otherwise: it accepts exactly
// the canonical text its encoder writes (plus the letter-case freedom stated
// per function) and refuses anything else with a CodecError, never guessing.
// The SecretBytes overloads decode straight into a zeroing buffer so that key
// material never passes through an ordinary heap block.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::base {

struct CodecError {
  enum class Kind {
    InvalidBase64,
    InvalidBase64Url,
    InvalidHex,
    InvalidBase32,
    InvalidPercent,
  };
  Kind kind;
  // What exactly was wrong ("length is not a multiple of 4", ...); never holds
  // any part of the input, which may be secret.
  std::string detail;

  // "invalid base64: {detail}", "invalid hex: {detail}", ...
  std::string message() const;
  friend bool operator==(const CodecError&, const CodecError&) = default;
};

using Bytes = std::vector<std::uint8_t>;

// --- base64 -----------------------------------------------------------------

// Standard alphabet (+ /) with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// For the text form of a secret value (value_b64 and the like), which is as
// secret as the value.
SecretString base64_encode_secret(std::span<const std::uint8_t> data);

// Accepts only what base64_encode writes: length a multiple of 4, exactly the
// needed padding, no whitespace, no URL-safe characters, zero trailing bits.
std::expected<Bytes, CodecError> base64_decode(std::string_view text);
std::expected<SecretBytes, CodecError> base64_decode_secret(std::string_view text);

// URL-safe alphabet (- _) without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const std::uint8_t> data);
std::string base64url_encode(std::string_view data);

// Refuses "=", the standard alphabet's + and /, whitespace and non-zero
// trailing bits.
std::expected<Bytes, CodecError> base64url_decode(std::string_view text);
std::expected<SecretBytes, CodecError> base64url_decode_secret(std::string_view text);

// --- hex --------------------------------------------------------------------

// Lower-case digits, two per byte.
std::string hex_encode(std::span<const std::uint8_t> data);
// The same digits into `out`, which has room for 2 * data.size() bytes.
void hex_encode_to(std::span<const std::uint8_t> data, char* out) noexcept;
std::string hex_encode(std::string_view data);

// Either letter case (also mixed); refuses an odd length or any other
// character.
std::expected<Bytes, CodecError> hex_decode(std::string_view text);
std::expected<SecretBytes, CodecError> hex_decode_secret(std::string_view text);

// --- base32 (RFC 4648 section 6, alphabet A-Z 2-7) ---------------------------

// Upper case; with `padding` the last group is filled with "=" to 8 chars.
std::string base32_encode(std::span<const std::uint8_t> data, bool padding = true);

// Canonical form only: upper case, "=" padding present and exactly as long as
// the encoder writes it (a group of 8 chars), zero trailing bits.
std::expected<Bytes, CodecError> base32_decode(std::string_view text);

// The lenient reading used for typed TOTP seeds: letters in either case, an
// "=" anywhere is skipped, leftover bits (fewer than 8) at the end are dropped
// without a check. Any other character outside the alphabet is refused.
// Whitespace, "-" and "_" are NOT skipped here: the seed cleaner removes them
// first, because it must also return the cleaned text.
std::expected<SecretBytes, CodecError> base32_decode_lenient(std::string_view text);

// --- percent-encoding (RFC 3986) ----------------------------------------------

// Leaves the unreserved characters A-Z a-z 0-9 - . _ ~ as they are and writes
// every other byte as "%" and two upper-case hex digits; suitable for one
// query value or path segment.
std::string percent_encode(std::string_view data);

// Turns every "%XX" (hex digits in either case) into its byte and keeps every
// other byte, "+" included (this is not form decoding). A "%" not followed by
// two hex digits is refused. The result is bytes; it need not be UTF-8.
std::expected<std::string, CodecError> percent_decode(std::string_view text);

// --- UUID ---------------------------------------------------------------------

// A random version-4 UUID, hyphenated lower-case ("xxxxxxxx-xxxx-4xxx-Nxxx-
// xxxxxxxxxxxx"), from the operating system's random source. The process ends
// if that source fails.
std::string new_uuid_v4();
// The same text from sixteen random bytes the caller drew (the version and
// variant bits are set here).
std::string uuid_v4_from(std::span<const std::uint8_t, 16> random);

// True for the hyphenated lower-case 8-4-4-4-12 form of any UUID.
bool is_uuid(std::string_view text);
// is_uuid, and the version nibble is 4 and the variant is RFC 4122.
bool is_uuid_v4(std::string_view text);

}  // namespace tresk::base
