/*
 * Turns a one-time-code seed or otpauth URI into one canonical URI, and computes the code for a
 * given time from such a URI. URIs go through parse_uri, which reads the query and hands the seed
 * to clean_secret; a bare seed goes to clean_secret directly and takes the default settings. Input
 * that cannot be used comes back as nullopt, without a reason. The functions share no state
 * between calls.
 */
#include "tresk/vault/totp.hpp"

#include <charconv>
#include <vector>

#include "tresk/crypto/hash.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::vault::totp {

namespace {

// Checked by normalize_otpauth after trimming; parse_uri and generate_totp do not apply it.
constexpr std::size_t kMaxInputBytes = 4096;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters give 0 to 25 and the digits 2 to 7 give 26 to 31. Anything else gives -1, including '=',
// which the caller has to skip first.
int base32_value(char c) {
  c = ascii_upper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// "+" then digits only, within u32.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // from_chars takes no plus sign itself. One is removed here, so "+600" gives 600, while "++6"
  // fails the digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches digits that overflow: 4294967296 is one past the largest u32.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The label and the parameter order are fixed, so equal settings give equal text; the input's own
// label and issuer are lost. The seed needs no escaping, as clean_secret lets through nothing but
// base32 characters and '='.
base::SecretString canonical(const Params& p) {
  base::SecretString out("otpauth://totp/Vantrel?secret=");
  out.append(p.seed_text.data(), p.seed_text.size());
  out += "&algorithm=";
  out += algorithm_name(p.algorithm);
  out += "&digits=";
  out += std::to_string(p.digits);
  out += "&period=";
  out += std::to_string(p.period);
  return out;
}

}  // namespace

std::string_view algorithm_name(Algorithm a) {
  switch (a) {
    case Algorithm::Sha1: return "SHA1";
    case Algorithm::Sha256: return "SHA256";
    case Algorithm::Sha512: return "SHA512";
  }
  return "SHA1";
}

std::optional<std::pair<base::SecretString, base::SecretBytes>> clean_secret(std::string_view text) {
  base::SecretString cleaned;
  cleaned.reserve(text.size());
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
    if (c == U'-' || c == U'_' || base::unicode::is_white_space(c)) return;
    if (c >= U'a' && c <= U'z') {
      cleaned.push_back(static_cast<char>(c - U'a' + U'A'));
      return;
    }
    // Other characters are kept as they are, so that the decoding below refuses them instead of
    // silently dropping them.
    cleaned.append(raw.data(), raw.size());
  });
  while (!cleaned.empty() && cleaned.back() == '=') cleaned.pop_back();
  if (cleaned.empty()) return std::nullopt;

  base::SecretBytes bytes;
  bytes.reserve(cleaned.size() * 5 / 8 + 1);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : cleaned) {
    if (c == '=') continue;
    int v = base32_value(c);
    if (v < 0) {
      base::secure_zero(&buffer, sizeof buffer);
      return std::nullopt;
    }
    // Bits already used stay above the pending ones and are masked off below. For "MZ", 12 and 25
    // make 409 in 10 bits; shifting right by 2 gives 102, the letter 'f', and 2 bits wait.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  base::secure_zero(&buffer, sizeof buffer);
  // A single character carries 5 bits and yields no byte. Longer seeds may end in leftover bits,
  // which are dropped unchecked.
  if (bytes.empty()) return std::nullopt;
  return std::pair{std::move(cleaned), std::move(bytes)};
}

// Reads only what follows the first '?'. Scheme and label are not checked here, and values are not
// percent-decoded.
std::optional<Params> parse_uri(std::string_view text) {
  std::size_t q = text.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = text.substr(q + 1);

  std::optional<std::string_view> secret;
  Params p;
  std::size_t start = 0;
  while (true) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    std::size_t eq = piece.find('=');
    // A piece without '=' refuses the whole URI, which includes a bare flag and the empty piece
    // after a trailing '&'.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(piece.substr(0, eq));
    for (char& c : key) c = ascii_lower(c);
    std::string_view value = piece.substr(eq + 1);
    if (key == "secret") {
      // The last secret wins, and earlier ones are not even decoded.
      secret = value;
    } else if (key == "algorithm") {
      std::string upper(value);
      for (char& c : upper) c = ascii_upper(c);
      if (upper == "SHA1") {
        p.algorithm = Algorithm::Sha1;
      } else if (upper == "SHA256") {
        p.algorithm = Algorithm::Sha256;
      } else if (upper == "SHA512") {
        p.algorithm = Algorithm::Sha512;
      } else {
        return std::nullopt;
      }
    } else if (key == "digits") {
      auto v = parse_u32(value);
      if (!v) return std::nullopt;
      p.digits = *v;
    } else if (key == "period") {
      auto v = parse_u32(value);
      if (!v) return std::nullopt;
      p.period = *v;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (!secret) return std::nullopt;
  auto cleaned = clean_secret(*secret);
  if (!cleaned) return std::nullopt;
  p.seed_text = std::move(cleaned->first);
  p.seed = std::move(cleaned->second);
  // Clamped rather than refused, so a code can always be computed.
  if (p.digits < 6) p.digits = 6;
  // With at most 8 digits, the modulus in generate_totp stays within 32 bits.
  if (p.digits > 8) p.digits = 8;
  // generate_totp divides by the period, so zero must not get through.
  if (p.period == 0) p.period = 1;
  if (p.period > 300) p.period = 300;
  return p;
}

std::optional<base::SecretString> normalize_otpauth(std::string_view text) {
  std::string_view trimmed = base::unicode::trim(text);
  if (trimmed.empty() || trimmed.size() > kMaxInputBytes) return std::nullopt;
  bool is_uri = false;
  if (trimmed.size() >= 10) {
    std::string head(trimmed.substr(0, 10));
    for (char& c : head) c = ascii_lower(c);
    is_uri = head == "otpauth://";
  }
  if (is_uri) {
    auto p = parse_uri(trimmed);
    if (!p) return std::nullopt;
    return canonical(*p);
  }
  auto cleaned = clean_secret(trimmed);
  if (!cleaned) return std::nullopt;
  Params p;
  p.seed_text = std::move(cleaned->first);
  p.seed = std::move(cleaned->second);
  return canonical(p);
}

std::optional<Code> generate_totp(std::string_view uri, std::uint64_t now) {
  auto p = parse_uri(uri);
  if (!p) return std::nullopt;
  std::uint64_t counter = now / p->period;
  std::uint8_t message[8];
  // The HMAC input is the counter as 8 bytes, highest first: counter 1 becomes seven zero bytes
  // and a 1.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));

  std::uint32_t value = 0;
  auto truncate = [&](auto mac) {
    // The offset is at most 15, so the four bytes read end at index 18 or before, inside even the
    // 20-byte SHA-1 result. Masking with 0x7F keeps the value below 2^31.
    std::uint8_t offset = mac.back() & 0x0F;
    value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
            (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
    base::secure_zero(mac.data(), mac.size());
  };
  switch (p->algorithm) {
    case Algorithm::Sha1: truncate(crypto::hmac_sha1(p->seed, message)); break;
    case Algorithm::Sha256: truncate(crypto::hmac_sha256(p->seed, message)); break;
    case Algorithm::Sha512: truncate(crypto::hmac_sha512(p->seed, message)); break;
  }
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < p->digits; ++i) modulus *= 10;
  std::string code = std::to_string(value % modulus);
  base::secure_zero(&value, sizeof value);
  // Restores leading zeros that to_string leaves out: 7081804 becomes "07081804" for 8 digits.
  if (code.size() < p->digits) code.insert(0, p->digits - code.size(), '0');
  // The step ends at the first second of the next one: time 15 with period 7 is counter 2, ending
  // at 21.
  return Code{std::move(code), (counter + 1) * p->period, p->period};
}

}  // namespace tresk::vault::totp
