#include "tresk/crypto/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "tresk/crypto/random.hpp"

namespace tresk::crypto {
namespace {

// Both libraries want a valid pointer even for zero-length inputs.
const std::uint8_t* ptr_or_dummy(std::span<const std::uint8_t> s) {
  static const std::uint8_t dummy = 0;
  return s.empty() ? &dummy : s.data();
}

// OpenSSL failing on in-memory input means the library is broken; no caller
// could do anything sensible with such an error.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  Sha1Digest out{};
  unsigned int len = 0;
  require(EVP_Digest(ptr_or_dummy(data), data.size(), out.data(), &len, EVP_sha1(), nullptr) == 1 &&
          len == out.size());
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
  require(key.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
  Sha1Digest out{};
  unsigned int len = 0;
  require(HMAC(EVP_sha1(), ptr_or_dummy(key), static_cast<int>(key.size()), ptr_or_dummy(data), data.size(),
               out.data(), &len) != nullptr &&
          len == out.size());
  return out;
}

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

  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr),
                                                        &EVP_KDF_free);
  require(kdf != nullptr);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  require(ctx != nullptr);

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ptr_or_dummy(ikm)),
                                                  ikm.size());
  // No salt means HashLen zeros; HMAC pads an empty key to exactly that.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                    salt.size());
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                    info.size());
  params[n] = OSSL_PARAM_construct_end();
  require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1);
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
