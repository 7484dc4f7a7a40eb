/*
 * Turns vault and backup files into JSON text and back, with byte strings carried as quoted
 * base64. The read functions return a parser error as a VaultError of the serialization kind,
 * while the write functions return the pretty text directly. The limits on key derivation
 * parameters are checked by a separate function that the readers here do not call, so a file that
 * parses may still hold parameters that are refused.
 */
#include "tresk/vault/records.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "tresk/base/codec.hpp"

namespace tresk::vault {

namespace json = base::json;

namespace b64 {

// Assigns out after decoding has succeeded, so a failed read leaves the caller's bytes as they
// were.
json::ReadResult Codec::read(const json::Reader& r, const json::Node& n, Bytes& out) {
  if (n.type != json::Type::String) return std::unexpected(json::invalid_type(r, n, "a base64 string"));
  auto decoded = base::base64_decode(n.str());
  if (!decoded) return std::unexpected(json::ReadError{base::SecretString(decoded.error().message()), n.end});
  out = std::move(*decoded);
  return {};
}

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group: a whole file of envelopes is
// encoded on each save, and a pair table is several times faster than
// per-character lookups.
constexpr auto kPairs = [] {
  std::array<char, 2 * 4096> t{};
  for (std::size_t i = 0; i < 4096; ++i) {
    // Entry i sits at 2i and 2i + 1, so one two-byte copy emits both characters: i = 1 gives "AB".
    t[2 * i] = kAlphabet[i >> 6];
    t[2 * i + 1] = kAlphabet[i & 63];
  }
  return t;
}();

}  // namespace

// The view points into a buffer kept per thread. The next call on the same thread overwrites it,
// so use or copy the text before then.
std::string_view Codec::quoted_base64(std::span<const std::uint8_t> v) {
  thread_local std::string text;
  // Eight bytes need 4 * 3 + 2 = 14 characters: 8 from the six-byte loop, 4 from the two-byte tail
  // and 2 quotes.
  text.resize(4 * ((v.size() + 2) / 3) + 2);
  char* out = text.data();
  *out++ = '"';
  const std::uint8_t* in = v.data();
  std::size_t left = v.size();
  // Six bytes at a time from an eight-byte load, then three at a time.
  for (; left >= 8; left -= 6, in += 6, out += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, in, 8);
    // With the first input byte on top, the shifts 52, 40, 28 and 16 pick consecutive 12-bit
    // groups. The low 16 bits are left for the next step, which is why eight bytes must remain
    // though six are used.
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    std::memcpy(out, &kPairs[2 * (word >> 52)], 2);
    std::memcpy(out + 2, &kPairs[2 * ((word >> 40) & 0xFFF)], 2);
    std::memcpy(out + 4, &kPairs[2 * ((word >> 28) & 0xFFF)], 2);
    std::memcpy(out + 6, &kPairs[2 * ((word >> 16) & 0xFFF)], 2);
  }
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (group & 0xFFF)], 2);
  }
  // Unused low bits stay zero, as canonical base64 needs: a last byte of 1 gives "AQ==".
  if (left == 1) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[(in[0] & 0x3) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[((in[0] & 0x3) << 4) | (in[1] >> 4)];
    *out++ = kAlphabet[(in[1] & 0xF) << 2];
    *out++ = '=';
  }
  *out = '"';
  return text;
}

json::ReadResult OptionalCodec::read(const json::Reader& r, const json::Node& n, std::optional<Bytes>& out) {
  if (n.type == json::Type::Null) {
    out.reset();
    return {};
  }
  Bytes v;
  if (auto res = Codec::read(r, n, v); !res) return res;
  out = std::move(v);
  return {};
}

}  // namespace b64

// Ranges come before cost, so a value that breaks both limits is reported as out of range.
std::expected<void, VaultError> check_kdf_params(const KdfParams& params) {
  if (auto ok = crypto::kdf::check_params(params); !ok) return std::unexpected(VaultError(ok.error()));
  if (auto ok = crypto::kdf::check_cost(params); !ok) return std::unexpected(VaultError(ok.error()));
  return {};
}

namespace {

template <class T>
std::expected<T, VaultError> read_document(std::string_view text) {
  auto parsed = json::from_json<T>(text);
  if (!parsed) return std::unexpected(VaultError::serialization(std::string(parsed.error().to_string().view())));
  return std::move(*parsed);
}

}  // namespace

std::expected<VaultFile, VaultError> read_vault_file(std::string_view text) { return read_document<VaultFile>(text); }
std::string write_vault_file(const VaultFile& file) { return json::to_json_pretty(file); }

std::expected<BackupFile, VaultError> read_backup_file(std::string_view text) {
  return read_document<BackupFile>(text);
}
std::string write_backup_file(const BackupFile& file) { return json::to_json_pretty(file); }

}  // namespace tresk::vault
