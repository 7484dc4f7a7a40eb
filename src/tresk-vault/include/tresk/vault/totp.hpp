#pragma once
// TOTP seeds and codes (RFC 6238 over RFC 4226's dynamic truncation).
//
// Whatever the user gives (a bare base32 seed with spaces, dashes or padding,
// or an otpauth URI) is kept in one canonical form:
//   otpauth://totp/Vantrel?secret=<seed>&algorithm=<SHA1|SHA256|SHA512>&digits=<n>&period=<s>
// Every function answers absent for bad input and never fails otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tresk/base/secret.hpp"

namespace tresk::vault::totp {

enum class Algorithm { Sha1, Sha256, Sha512 };

std::string_view algorithm_name(Algorithm a);

struct Params {
  base::SecretString seed_text;  // the cleaned seed as stored
  base::SecretBytes seed;        // its base32-decoded bytes
  Algorithm algorithm = Algorithm::Sha1;
  std::uint32_t digits = 6;   // always 6 to 8
  std::uint32_t period = 30;  // seconds, always 1 to 300
};

struct Code {
  std::string code;           // exactly `digits` decimal characters
  std::uint64_t step_end = 0;  // Unix time at which this code's step ends
  std::uint32_t period = 0;
};

// Cleans a seed text (drops white space, '-' and '_', upper-cases a-z, strips
// trailing '=') and decodes it as base32.
std::optional<std::pair<base::SecretString, base::SecretBytes>> clean_secret(std::string_view text);

// Reads the parameters from an otpauth URI's query; the scheme, type and
// label are not looked at.
std::optional<Params> parse_uri(std::string_view text);

// The canonical stored form of a seed or otpauth URI.
std::optional<base::SecretString> normalize_otpauth(std::string_view text);

// The code at Unix time `now` for a stored URI.
std::optional<Code> generate_totp(std::string_view uri, std::uint64_t now);

}  // namespace tresk::vault::totp
