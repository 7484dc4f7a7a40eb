/*
 * Checks vault errors against fixed texts, codes and debug forms, then the numeric values of their
 * kinds and the error chain they turn into. One table takes errors from the factories through all
 * three renderings. The remaining tests cover what an Io or Crypto error carries inside it.
 */
#include "tresk/vault/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tresk::vault {
namespace {

// One error with its three renderings, each compared as a whole string.
struct Case {
  VaultError error;
  std::string message;
  std::string code;
  std::string debug;
};

TEST(VaultErrorTest, EveryVariantHasItsFixedTextAndCode) {
  // All ten kinds appear, some twice. The empty name shows that the message keeps its trailing
  // space, and the Io row that an error made from a code alone takes the system's text. The second
  // magic tag has its quote, backslash and newline escaped, while the non-ASCII dash in the
  // AlreadyExists row stays as it is.
  const std::vector<Case> cases = {
      {VaultError::invalid_passphrase(), "invalid passphrase or corrupted vault", "invalid_passphrase_or_corrupt",
       "InvalidPassphrase"},
      {VaultError::not_found("db"), "secret not found: db", "not_found", "NotFound(\"db\")"},
      {VaultError::not_found(""), "secret not found: ", "not_found", "NotFound(\"\")"},
      {VaultError::already_exists("db (soft-deleted — use restore or purge first)"),
       "secret already exists: db (soft-deleted — use restore or purge first)", "already_exists",
       "AlreadyExists(\"db (soft-deleted — use restore or purge first)\")"},
      {VaultError::serialization("bad salt length"), "serialization error: bad salt length", "serialization",
       "Serialization(\"bad salt length\")"},
      {VaultError::io(std::error_code(ENOENT, std::generic_category())), "io error: No such file or directory", "io",
       "Io(\"No such file or directory\")"},
      {VaultError::crypto(crypto::CryptoError::aead_open_failed()), "crypto error: aead decryption failed", "crypto",
       "Crypto(\"aead decryption failed\")"},
      {VaultError::crypto(crypto::CryptoError::invalid_kdf_params("m_cost out of range")),
       "crypto error: invalid kdf parameters: m_cost out of range", "crypto",
       "Crypto(\"invalid kdf parameters: m_cost out of range\")"},
      {VaultError::unsupported_version(5), "unsupported vault version: 5", "unsupported_version",
       "UnsupportedVersion(5)"},
      {VaultError::invalid_magic("other-vault"), "not a Vantrel vault (unexpected magic tag: \"other-vault\")",
       "invalid_magic", "InvalidMagic(\"other-vault\")"},
      {VaultError::invalid_magic("a\"b\\c\n"), "not a Vantrel vault (unexpected magic tag: \"a\\\"b\\\\c\\n\")",
       "invalid_magic", "InvalidMagic(\"a\\\"b\\\\c\\n\")"},
      {VaultError::not_paired(), "vault is not paired", "not_paired", "NotPaired"},
      {VaultError::invalid_input("too many fields (max 32)"), "invalid input: too many fields (max 32)",
       "invalid_input", "InvalidInput(\"too many fields (max 32)\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.debug(), c.debug) << c.message;
  }
}

// Checks the first, a middle and the last value: a kind inserted anywhere before InvalidInput
// would move it from 9 to 10.
TEST(VaultErrorTest, KindsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(VaultError::Kind::InvalidPassphrase), 0);
  EXPECT_EQ(static_cast<int>(VaultError::Kind::Io), 4);
  EXPECT_EQ(static_cast<int>(VaultError::Kind::InvalidInput), 9);
}

TEST(VaultErrorTest, IoAndCryptoCarryTheirInnerErrorAsCause) {
  const VaultError io = VaultError::io(std::error_code(ENOENT, std::generic_category()));
  ASSERT_TRUE(io.cause().has_value());
  EXPECT_EQ(*io.cause(), "No such file or directory");
  const base::Error chain = io.to_error();
  ASSERT_EQ(chain.chain().size(), 2u);
  // The words appear twice because the outer message already includes the text of its cause.
  EXPECT_EQ(chain.render_joined(), "io error: No such file or directory: No such file or directory");
  // Holds only if to_error hands the system code on to the inner error; the text alone would not
  // match.
  EXPECT_TRUE(chain.has(std::errc::no_such_file_or_directory));

  // Uses the constructor directly, which must set the same kind as the crypto factory.
  const VaultError c = VaultError(crypto::CryptoError::aead_open_failed());
  EXPECT_EQ(c.kind(), VaultError::Kind::Crypto);
  EXPECT_EQ(c.to_error().chain().size(), 2u);

  EXPECT_FALSE(VaultError::not_found("x").cause().has_value());
  // With no cause to wrap, the message is the only link.
  EXPECT_EQ(VaultError::not_found("x").to_error().chain().size(), 1u);
}

TEST(VaultErrorTest, IoWithOwnTextKeepsItsKind) {
  const VaultError e =
      VaultError::io(std::make_error_code(std::errc::file_exists), "vault already exists at /tmp/v.tresk");
  EXPECT_EQ(e.message(), "io error: vault already exists at /tmp/v.tresk");
  // The caller's text replaces the system's wording, but the code still compares equal to the
  // original condition.
  EXPECT_EQ(e.io_code(), std::errc::file_exists);
}

}  // namespace
}  // namespace tresk::vault
