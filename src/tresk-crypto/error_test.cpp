/*
 * Pins what callers can observe of CryptoError: the exact message() texts, the numeric values of
 * Kind, the payload accessors and equality. Errors come from the static factories, as the
 * constructor is private.
 */
#include "tresk/crypto/error.hpp"

#include <gtest/gtest.h>

namespace tresk::crypto {
namespace {

TEST(CryptoError, MessagesAreTheFixedTexts) {
  EXPECT_EQ(CryptoError::aead_open_failed().message(), "aead decryption failed");
  EXPECT_EQ(CryptoError::invalid_kdf_params("m_cost out of range").message(),
            "invalid kdf parameters: m_cost out of range");
  EXPECT_EQ(CryptoError::invalid_kdf_params("argon2 rejected parameters").message(),
            "invalid kdf parameters: argon2 rejected parameters");
  EXPECT_EQ(CryptoError::serialization("bad tag").message(), "serialization error: bad tag");
  EXPECT_EQ(CryptoError::unsupported_version(7).message(), "unsupported vault format version: 7");
  // The largest uint32_t; a detour through a signed 32-bit type would print -1.
  EXPECT_EQ(CryptoError::unsupported_version(4294967295u).message(),
            "unsupported vault format version: 4294967295");
}

TEST(CryptoError, VariantOrderAndPayloads) {
  // Inserting a kind anywhere but at the end shifts these numbers and fails here.
  EXPECT_EQ(static_cast<int>(CryptoError::Kind::AeadOpenFailed), 0);
  EXPECT_EQ(static_cast<int>(CryptoError::Kind::InvalidKdfParams), 1);
  EXPECT_EQ(static_cast<int>(CryptoError::Kind::Serialization), 2);
  EXPECT_EQ(static_cast<int>(CryptoError::Kind::UnsupportedVersion), 3);

  const auto e = CryptoError::invalid_kdf_params("t_cost out of range");
  EXPECT_EQ(e.kind(), CryptoError::Kind::InvalidKdfParams);
  EXPECT_EQ(e.text(), "t_cost out of range");
  EXPECT_EQ(CryptoError::unsupported_version(3).version(), 3u);
  // Equality compares the payload too, so a shared kind is not enough.
  EXPECT_NE(CryptoError::invalid_kdf_params("a"), CryptoError::invalid_kdf_params("b"));
}

}  // namespace
}  // namespace tresk::crypto
