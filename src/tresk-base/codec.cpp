/*
 * Converts bytes to and from base64, base64url, hex, base32 and percent-encoded text, and makes
 * and checks version 4 UUIDs. The public functions are mostly thin wrappers: templates in the
 * unnamed namespace do the work once for ordinary and secret buffers, so a secret result is built
 * directly in its own type and not copied out of a plain one. Base64 goes through libsodium behind
 * extra checks, while the other formats are coded by hand. Decoders return std::expected, whose
 * CodecError names the format and the reason. Nothing is kept between calls, so they can be made
 * in any order.
 */
#include "tresk/base/codec.hpp"

#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tresk::base {

// Gives the name of the format and, when there is a detail, ": " and the detail. The switch has no
// default, so a new Kind needs its own case here or its name comes out empty.
std::string CodecError::message() const {
  std::string_view what;
  switch (kind) {
    case Kind::InvalidBase64: what = "invalid base64"; break;
    case Kind::InvalidBase64Url: what = "invalid base64url"; break;
    case Kind::InvalidHex: what = "invalid hex"; break;
    case Kind::InvalidBase32: what = "invalid base32"; break;
    case Kind::InvalidPercent: what = "invalid percent-encoding"; break;
  }
  std::string out(what);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

namespace {

// Only a view: the result points into `s` and must not outlive it. The cast is allowed because any
// object may be read as unsigned char.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <class Text = std::string>
Text sodium_encode(std::span<const std::uint8_t> data, int variant) {
  // For three bytes this is 5: four characters and the NUL. libsodium writes that NUL itself, so
  // the buffer must have room for it, and the resize below then takes it off. Empty input gives
  // len 1 and so an empty text.
  const std::size_t len = sodium_base64_encoded_len(data.size(), variant);  // includes the NUL
  Text out(len, '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
  out.resize(len - 1);
  return out;
}

// Whether every byte is one of the variant's 64 characters, with "=" only as
// the final padding of the standard form. libsodium's decoder cannot be left
// to judge this: it sign-extends bytes of 0x80 and above and takes some of
// them for real characters.
bool in_alphabet(std::string_view text, int variant) {
  const bool padded = variant == sodium_base64_VARIANT_ORIGINAL;
  std::size_t body = text.size();
  // Strips at most two "=", the most a canonical text can end with. Any further one stays in the
  // body and fails the loop: "====" leaves "==" to be checked and is refused.
  if (padded) {
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
  }
  const char c62 = padded ? '+' : '-';
  const char c63 = padded ? '/' : '_';
  for (std::size_t i = 0; i < body; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == c62 || c == c63;
    if (!ok) return false;
  }
  return true;
}

// Decodes into `out` (resized to the exact result) or reports why not.
// libsodium refuses bad characters, wrong padding and non-zero trailing bits;
// the caller has already checked what libsodium leaves to us (whole input
// consumed, length rules).
template <class Buffer>
std::expected<Buffer, CodecError> sodium_decode(std::string_view text, int variant, CodecError::Kind kind) {
  const auto refused = [&] {
    const bool padded = variant == sodium_base64_VARIANT_ORIGINAL;
    return std::unexpected(CodecError{
        kind, padded ? "not canonical standard base64 with padding" : "not canonical URL-safe base64 without padding"});
  };
  if (!in_alphabet(text, variant)) return refused();
  // Room for the largest result: three bytes for each whole group of four characters, and three
  // more to cover a partial group, which the division rounds away. "Zg" gets 0 + 3 bytes and uses
  // one.
  Buffer out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // The null argument is the set of characters to ignore, so none are skipped. Because `end` is
  // passed, libsodium may stop early and still return 0; only the comparison of `end` with the end
  // of the text shows that everything was read.
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                                   variant);
  if (rc != 0 || end != text.data() + text.size()) return refused();
  out.resize(written);
  return out;
}

template <class Buffer>
std::expected<Buffer, CodecError> decode_b64(std::string_view text) {
  // Checked first so that missing or short padding gets its own message. "Zg" and "Zg=" stop here,
  // while "Zh==" passes and is refused later for its trailing bits.
  if (text.size() % 4 != 0) {
    return std::unexpected(CodecError{CodecError::Kind::InvalidBase64, "length is not a multiple of 4"});
  }
  return sodium_decode<Buffer>(text, sodium_base64_VARIANT_ORIGINAL, CodecError::Kind::InvalidBase64);
}

template <class Buffer>
std::expected<Buffer, CodecError> decode_b64url(std::string_view text) {
  // Without padding, a last group of 2 or 3 characters carries 1 or 2 bytes. A single leftover
  // character has only 6 bits, less than a byte, so no encoder can produce it.
  if (text.size() % 4 == 1) {
    return std::unexpected(CodecError{CodecError::Kind::InvalidBase64Url, "impossible length"});
  }
  return sodium_decode<Buffer>(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING, CodecError::Kind::InvalidBase64Url);
}

// Returns 0 to 15, or -1 for anything else. Callers must test for the negative value before
// shifting or combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Buffer>
std::expected<Buffer, CodecError> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::unexpected(CodecError{CodecError::Kind::InvalidHex, "odd number of digits"});
  }
  // The size is fixed up front and filled by index, so the buffer never grows and leaves no
  // earlier copy of the bytes behind.
  Buffer out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The bytes decoded so far may be part of a key, so they are cleared before the buffer is
      // dropped. The offset reported is that of the first bad digit: `hi` is looked at before
      // `lo`.
      secure_zero(out.data(), out.size());
      return std::unexpected(
          CodecError{CodecError::Kind::InvalidHex, "invalid character at offset " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1)});
    }
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The inverse of kBase32Alphabet: letters are 0 to 25 and "2" to "7" are 26 to 31. Lower case
// gives -1, so a caller that accepts it must convert first. The two must be changed together.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  return sodium_encode(data, sodium_base64_VARIANT_ORIGINAL);
}
std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }
SecretString base64_encode_secret(std::span<const std::uint8_t> data) {
  return sodium_encode<SecretString>(data, sodium_base64_VARIANT_ORIGINAL);
}

std::expected<Bytes, CodecError> base64_decode(std::string_view text) { return decode_b64<Bytes>(text); }
std::expected<SecretBytes, CodecError> base64_decode_secret(std::string_view text) {
  return decode_b64<SecretBytes>(text);
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
  return sodium_encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string base64url_encode(std::string_view data) { return base64url_encode(as_bytes(data)); }

std::expected<Bytes, CodecError> base64url_decode(std::string_view text) { return decode_b64url<Bytes>(text); }
std::expected<SecretBytes, CodecError> base64url_decode_secret(std::string_view text) {
  return decode_b64url<SecretBytes>(text);
}

// Digits by arithmetic rather than a table look-up: no memory access
// depends on the bytes (some are key material), and sixteen bytes go at once.
void hex_encode_to(std::span<const std::uint8_t> data, char* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low4 = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i gap = _mm_set1_epi8('a' - '0' - 10);
  // The comparison gives 0xff where a nibble is above 9 and 0 elsewhere, so `gap` (39) is added
  // only for letters: 10 + 48 + 39 = 97, which is "a". The signed comparison is fine because
  // nibbles are at most 15.
  const auto digits = [&](__m128i n) {
    return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), gap));
  };
  for (; i + 16 <= data.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
    // The shift works on 16-bit lanes and so drags bits in from the neighbouring byte; the mask
    // removes them. Interleaving `hi` before `lo` then puts the two digits of each byte in reading
    // order.
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i lo = _mm_and_si128(v, low4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), digits(_mm_unpackhi_epi8(hi, lo)));
  }
#endif
  // The same sum without a branch. For n above 9 the unsigned 9 - n wraps round, so its upper bits
  // are ones and the mask lets 39 through; for n up to 9 the shift leaves 0.
  const auto digit = [](unsigned n) { return static_cast<char>('0' + n + (((9 - n) >> 8) & ('a' - '0' - 10))); };
  for (; i < data.size(); ++i) {
    out[2 * i] = digit(data[i] >> 4);
    out[2 * i + 1] = digit(data[i] & 0x0fu);
  }
}

std::string hex_encode(std::span<const std::uint8_t> data) {
  std::string out(data.size() * 2, '\0');
  hex_encode_to(data, out.data());
  return out;
}
std::string hex_encode(std::string_view data) { return hex_encode(as_bytes(data)); }

std::expected<Bytes, CodecError> hex_decode(std::string_view text) { return decode_hex<Bytes>(text); }
std::expected<SecretBytes, CodecError> hex_decode_secret(std::string_view text) {
  return decode_hex<SecretBytes>(text);
}

std::string base32_encode(std::span<const std::uint8_t> data, bool padding) {
  std::string out;
  // Five bytes make eight characters, rounded up to a whole group, so this is exact with padding
  // and slightly generous without.
  out.reserve((data.size() + 4) / 5 * 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : data) {
    acc = (acc << 8 | b) & 0xfff;  // at most 4 + 8 live bits
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(acc >> bits) & 0x1f]);
    }
  }
  // Left-aligns the last 1 to 4 bits in a character, filling with zeros. For "f" (0x66) the loop
  // emits 01100, "M"; the remaining 110 becomes 11000, which is 24, "Y".
  if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 0x1f]);
  if (padding) {
    while (out.size() % 8 != 0) out.push_back('=');
  }
  return out;
}

std::expected<Bytes, CodecError> base32_decode(std::string_view text) {
  using Kind = CodecError::Kind;
  if (text.size() % 8 != 0) return std::unexpected(CodecError{Kind::InvalidBase32, "length is not a multiple of 8"});
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  // Characters in the last group that carry data: 8 (no padding), 7, 5, 4 or 2.
  const std::size_t tail = data_len % 8;
  // One to four bytes fill 2, 4, 5 or 7 characters, so tails of 1, 3 and 6 cannot occur. The first
  // test refuses a whole group of padding, such as "========", whose tail would be 0.
  if (text.size() - data_len >= 8 || !(tail == 0 || tail == 2 || tail == 4 || tail == 5 || tail == 7)) {
    return std::unexpected(CodecError{Kind::InvalidBase32, "wrong padding"});
  }
  Bytes out;
  out.reserve(data_len * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = base32_value(text[i]);
    if (v < 0) {
      return std::unexpected(CodecError{Kind::InvalidBase32, "invalid character at offset " + std::to_string(i)});
    }
    // At most 7 bits are waiting when 5 more arrive, so 13 bits are enough. Bits already written
    // out may linger above the live ones; the cast to a byte cuts them off.
    acc = (acc << 5 | static_cast<std::uint32_t>(v)) & 0x1fff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Refuses a second spelling of the same bytes. "MY" and "MZ" both start with 0x66, but "Z" is
  // 11001 and leaves 01 over, so only "MY" is accepted.
  if ((acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(CodecError{Kind::InvalidBase32, "non-zero trailing bits"});
  }
  return out;
}

// Differs from base32_decode in taking any length, either case and "=" anywhere, and in dropping
// leftover bits unchecked. Whitespace and hyphens are still errors.
std::expected<SecretBytes, CodecError> base32_decode_lenient(std::string_view text) {
  SecretBytes out;
  // An upper bound on the output, so the push_backs below stay within the reserved space and the
  // secret is not moved while it grows.
  out.reserve(text.size() * 5 / 8 + 1);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int v = base32_value(c);
    if (v < 0) {
      acc = 0;
      return std::unexpected(
          CodecError{CodecError::Kind::InvalidBase32, "invalid character at offset " + std::to_string(i)});
    }
    acc = (acc << 5 | static_cast<std::uint32_t>(v)) & 0x1fff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  secure_zero(&acc, sizeof acc);
  return out;
}

std::string percent_encode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size());
  for (char ch : data) {
    // Unsigned, so that for bytes of 0x80 and above the shift below gives an index of 0 to 15:
    // 0xc3 yields 12 and 3, "%C3". UTF-8 text is therefore escaped byte by byte.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

std::expected<std::string, CodecError> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A missing digit counts as -1, so an escape cut off at the end fails the same test as a bad
    // digit and nothing past the end is read.
    const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return std::unexpected(CodecError{CodecError::Kind::InvalidPercent,
                                        "\"%\" not followed by two hex digits at offset " + std::to_string(i)});
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
    // Skips the two digits; the loop's own step passes the "%". Decoded output is not scanned
    // again, so "%2525" becomes "%25".
    i += 2;
  }
  return out;
}

std::string new_uuid_v4() {
  // The kernel's generator directly: libsodium's would first set itself up
  // (CPU probes, two more getrandom calls) in every short-lived client, for
  // sixteen bytes. Without a working source no id is safe to hand out.
  std::array<std::uint8_t, 16> b{};
  for (;;) {
    const ssize_t n = ::getrandom(b.data(), b.size(), 0);
    if (n == static_cast<ssize_t>(b.size())) break;
    // A signal may interrupt the wait, so that case is tried again. Any other failure, or a short
    // read, ends the process.
    if (n < 0 && errno == EINTR) continue;
    std::abort();
  }
  return uuid_v4_from(b);
}

std::string uuid_v4_from(std::span<const std::uint8_t, 16> random) {
  std::array<std::uint8_t, 16> b{};
  std::copy(random.begin(), random.end(), b.begin());
  // The high nibble of byte 6 becomes the version and the top two bits of byte 8 become 10, the
  // variant: 0x06 turns into 0x46 and 0xff into 0xbf. That leaves 122 bits from the caller.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  // Starts as all hyphens; the five groups overwrite everything except positions 8, 13, 18 and 23.
  std::string out(36, '-');
  const std::span<const std::uint8_t> bytes(b);
  hex_encode_to(bytes.subspan(0, 4), out.data());
  hex_encode_to(bytes.subspan(4, 2), out.data() + 9);
  hex_encode_to(bytes.subspan(6, 2), out.data() + 14);
  hex_encode_to(bytes.subspan(8, 2), out.data() + 19);
  hex_encode_to(bytes.subspan(10, 6), out.data() + 24);
  return out;
}

// Accepts lower case only, matching what uuid_v4_from writes, so that equal ids are also equal
// strings. The version is not looked at.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool is_uuid_v4(std::string_view text) {
  // is_uuid must come first: it establishes the length that makes the two indexes valid. Position
  // 14 is the high digit of byte 6 and position 19 that of byte 8, where a leading 10 in binary
  // means 8, 9, a or b.
  return is_uuid(text) && text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace tresk::base
