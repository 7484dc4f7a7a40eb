#pragma once
// XChaCha20-Poly1305 (IETF) sealed blobs: 24-byte random nonce || ciphertext
// || 16-byte tag, always 40 bytes longer than the plaintext.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tresk/crypto/error.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::crypto {
class RandomDraw;
}

namespace tresk::crypto::aead {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = kNonceSize + kTagSize;

using Blob = std::vector<std::uint8_t>;

// Seals under `key` with a fresh nonce; two seals of one plaintext differ.
// Never fails (a plaintext at the AEAD's limit, 2^38 - 64 bytes, aborts).
Blob seal(const AeadKey& key, std::span<const std::uint8_t> associated_data,
          std::span<const std::uint8_t> plaintext);
// The same with the nonce taken from `draw` (kNonceSize of its public bytes).
Blob seal(const AeadKey& key, std::span<const std::uint8_t> associated_data,
          std::span<const std::uint8_t> plaintext, RandomDraw& draw);

// Opens a blob made by seal with the same key and associated data. Any
// mismatch, or a blob under 40 bytes, is AeadOpenFailed; no partial plaintext.
std::expected<base::SecretBytes, CryptoError> open(const AeadKey& key,
                                                    std::span<const std::uint8_t> associated_data,
                                                    std::span<const std::uint8_t> blob);

}  // namespace tresk::crypto::aead
