#include "tresk/crypto/hash.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

#include "tresk/crypto/random.hpp"

namespace tresk::crypto {
namespace {

// Both libraries want a valid pointer even for zero-length inputs.
const std::uint8_t* ptr_or_dummy(std::span<const std::uint8_t> s) {
  static const std::uint8_t dummy = 0;
  return s.empty() ? &dummy : s.data();
}

}  // namespace

// SHA-1 through OpenSSL's low-level digest functions, not EVP (nor the
// one-shot SHA1(), which goes through EVP): EVP reaches every algorithm
// through the provider tables, and linking those into the programs costs
// each start about a hundred pages of relocations. The functions are
// deprecated in OpenSSL 3 in favour of EVP, not withdrawn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  SHA_CTX ctx;
  Sha1Digest out{};
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, ptr_or_dummy(data), data.size());
  SHA1_Final(out.data(), &ctx);
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  ensure_sodium();
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), ptr_or_dummy(data), data.size());
  return out;
}

Sha512Digest sha512(std::span<const std::uint8_t> data) {
  ensure_sodium();
  Sha512Digest out{};
  crypto_hash_sha512(out.data(), ptr_or_dummy(data), data.size());
  return out;
}

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  constexpr std::size_t kBlock = 64;
  // The key (a TOTP secret) and everything derived from it is wiped on the
  // way out.
  std::array<std::uint8_t, kBlock> block{};
  if (key.size() > kBlock) {
    Sha1Digest hashed = sha1(key);
    std::ranges::copy(hashed, block.begin());
    base::secure_zero(hashed.data(), hashed.size());
  } else {
    std::ranges::copy(key, block.begin());
  }
  std::array<std::uint8_t, kBlock> pad{};
  SHA_CTX ctx;
  Sha1Digest inner{};
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, pad.data(), pad.size());
  SHA1_Update(&ctx, ptr_or_dummy(data), data.size());
  SHA1_Final(inner.data(), &ctx);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  Sha1Digest out{};
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, pad.data(), pad.size());
  SHA1_Update(&ctx, inner.data(), inner.size());
  SHA1_Final(out.data(), &ctx);
  base::secure_zero(block.data(), block.size());
  base::secure_zero(pad.data(), pad.size());
  base::secure_zero(inner.data(), inner.size());
  base::secure_zero(&ctx, sizeof ctx);
  return out;
}

#pragma GCC diagnostic pop

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  HmacSha256 mac(key);
  mac.update(data);
  return mac.finish();
}

Sha512Digest hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  ensure_sodium();
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, ptr_or_dummy(key), key.size());
  crypto_auth_hmacsha512_update(&state, ptr_or_dummy(data), data.size());
  Sha512Digest out{};
  crypto_auth_hmacsha512_final(&state, out.data());
  base::secure_zero(&state, sizeof state);
  return out;
}

base::SecretBytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length) {
  if (length > 255 * 32) std::abort();
  base::SecretBytes out(length);
  if (length == 0) return out;

  // Extract. No salt means HashLen zeros; HMAC pads an empty key to exactly
  // that.
  Sha256Digest prk = hmac_sha256(salt, ikm);
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  Sha256Digest t{};
  std::size_t done = 0;
  for (std::uint8_t i = 1; done < length; ++i) {
    HmacSha256 mac(prk);
    if (i > 1) mac.update(t);
    mac.update(info);
    mac.update(std::span<const std::uint8_t>(&i, 1));
    t = mac.finish();
    const std::size_t n = std::min(t.size(), length - done);
    std::copy_n(t.begin(), n, out.data() + done);
    done += n;
  }
  base::secure_zero(prk.data(), prk.size());
  base::secure_zero(t.data(), t.size());
  return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  ensure_sodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sha256::Sha256() noexcept {
  ensure_sodium();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(std::span<const std::uint8_t> data) noexcept {
  crypto_hash_sha256_update(&state_, ptr_or_dummy(data), data.size());
}

Sha256Digest Sha256::finish() noexcept {
  Sha256Digest out{};
  crypto_hash_sha256_final(&state_, out.data());
  return out;
}

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) noexcept {
  ensure_sodium();
  crypto_auth_hmacsha256_init(&state_, ptr_or_dummy(key), key.size());
}

HmacSha256::~HmacSha256() { base::secure_zero(&state_, sizeof state_); }

void HmacSha256::update(std::span<const std::uint8_t> data) noexcept {
  crypto_auth_hmacsha256_update(&state_, ptr_or_dummy(data), data.size());
}

Sha256Digest HmacSha256::finish() noexcept {
  Sha256Digest out{};
  crypto_auth_hmacsha256_final(&state_, out.data());
  return out;
}

}  // namespace tresk::crypto
