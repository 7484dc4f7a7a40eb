#pragma once
// Hashes, HMACs and HKDF. SHA-256/512, their HMACs and HKDF-SHA256 come from
// libsodium, SHA-1 (TOTP, breach-range lookups) from OpenSSL's digest
// functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <sodium.h>

#include "tresk/base/secret.hpp"

namespace tresk::crypto {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha1Digest sha1(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha512Digest sha512(std::span<const std::uint8_t> data);

// HMAC (RFC 2104) with a key of any length.
Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha512Digest hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// HKDF-SHA256 (RFC 5869), extract and expand. `length` at most 255 * 32;
// more is a programming error and aborts. An empty salt means HashLen zeros.
base::SecretBytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length);

// Constant-time equality of two byte strings (lengths may differ; the
// length itself is not secret).
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Incremental SHA-256, for inputs that arrive in pieces (files).
class Sha256 {
 public:
  Sha256() noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data) noexcept;
  Sha256Digest finish() noexcept;  // once

 private:
  crypto_hash_sha256_state state_;
};

// Incremental HMAC-SHA256 (the audit chain MACs several pieces). The keyed
// state is wiped when the object goes away.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key) noexcept;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256();
  void update(std::span<const std::uint8_t> data) noexcept;
  Sha256Digest finish() noexcept;  // once

 private:
  crypto_auth_hmacsha256_state state_;
};

}  // namespace tresk::crypto
