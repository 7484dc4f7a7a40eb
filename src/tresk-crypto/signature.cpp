/*
 * Verifies detached Ed25519 signatures through libsodium, which ensure_sodium initialises first.
 */
#include "tresk/crypto/signature.hpp"

#include <sodium.h>

#include "tresk/crypto/random.hpp"

namespace tresk::crypto {

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  ensure_sodium();
  // An empty span may hold a null pointer, so libsodium gets this valid address instead; the
  // length stays 0.
  static const std::uint8_t dummy = 0;
  return crypto_sign_verify_detached(signature.data(), message.empty() ? &dummy : message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace tresk::crypto
