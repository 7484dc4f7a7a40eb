/*
 * Signs messages directly with libsodium and checks that ed25519_verify accepts the matching key,
 * message and signature, then rejects the call once one of the three changes.
 */
#include "tresk/crypto/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string_view>

namespace tresk::crypto {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Ed25519, AcceptsOnlyTheSignedMessageUnderItsKey) {
  ASSERT_GE(sodium_init(), 0);
  Ed25519PublicKey pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  Ed25519PublicKey other{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> other_sk{};
  crypto_sign_keypair(other.data(), other_sk.data());
  const std::string_view message = "release 1.9.0";
  Ed25519Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, bytes(message).data(), message.size(), sk.data());

  EXPECT_TRUE(ed25519_verify(pk, bytes(message), sig));
  EXPECT_FALSE(ed25519_verify(other, bytes(message), sig));
  EXPECT_FALSE(ed25519_verify(pk, bytes("release 1.9.1"), sig));
  auto flipped = sig;
  // Flips one bit within the first 32 bytes, the R half of the 64-byte signature, leaving the S
  // half intact.
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(pk, bytes(message), flipped));
  EXPECT_FALSE(ed25519_verify(pk, bytes(message), Ed25519Signature{}));
  // An empty message has a valid signature of its own, so a default span with no data must verify.
  Ed25519Signature empty_sig{};
  crypto_sign_detached(empty_sig.data(), nullptr, nullptr, 0, sk.data());
  EXPECT_TRUE(ed25519_verify(pk, {}, empty_sig));
}

}  // namespace
}  // namespace tresk::crypto
