#pragma once
// Ed25519 signature checks (libsodium), for signed release feeds: the
// public key and the signature are the raw 32 and 64 bytes.

#include <array>
#include <cstdint>
#include <span>

namespace tresk::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// True only when `signature` is a valid signature of exactly `message` by
// the key's owner.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);

}  // namespace tresk::crypto
