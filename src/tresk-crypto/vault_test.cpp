/*
 * Checks the vault functions with fixed key-encryption keys, so that each failure can be tied to
 * one changed input: the key, the label, the record id or the length. Round trips come first in
 * most tests, followed by the near misses that must be refused. Expected blob sizes are written as
 * numbers, which pins the 40 bytes that sealing adds as well as the contents.
 */
#include "tresk/crypto/vault.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace tresk::crypto {
namespace {

using test::bytes;

// Repeats one byte over the whole key, so different fills give different, reproducible keys.
// from_bytes wipes its source, which is why the array is a mutable local.
AeadKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, AeadKey::kSize> raw{};
  raw.fill(fill);
  return AeadKey::from_bytes(raw);
}

// Compares keys by behaviour: a probe sealed under one opens under the other only if they match.
bool same_key(const AeadKey& a, const AeadKey& b) {
  return aead::open(b, {}, aead::seal(a, {}, bytes("probe"))).has_value();
}

// The two ids differ only in their last character, so a binding that ignored the tail of the id
// would be caught.
constexpr std::string_view kIdA = "6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr std::string_view kIdB = "6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2c";

TEST(Labels, AreFixedFormatConstants) {
  // Vault files, backups and sync blobs on disk depend on these bytes.
  EXPECT_EQ(vault::kDekWrapLabel, "vantrel.vault.dek.v1");
  EXPECT_EQ(vault::kBodyLabel, "vantrel.body.v1.id:");
  EXPECT_EQ(vault::kSyncKekWrapLabel, "vantrel.vault.sync-kek.v1");
}

TEST(WrappedDek, GenerateUnwrapRoundTrip) {
  const AeadKey kek = key_of(1);
  auto made = vault::generate_wrapped_dek(kek);
  // The 32-byte key plus 40 bytes of sealing overhead.
  EXPECT_EQ(made.wrapped.size(), 72u);
  auto unwrapped = vault::unwrap_dek(kek, made.wrapped);
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_TRUE(same_key(made.dek, *unwrapped));

  // A second call under the same key-encryption key must still produce a new data key.
  auto other = vault::generate_wrapped_dek(kek);
  EXPECT_FALSE(same_key(made.dek, other.dek));
}

TEST(WrappedDek, UnwrapFailures) {
  const AeadKey kek = key_of(2);
  const auto made = vault::generate_wrapped_dek(kek);
  EXPECT_EQ(vault::unwrap_dek(key_of(3), made.wrapped).error(), CryptoError::aead_open_failed());
  // Sealed under the right key but for another purpose.
  const auto as_sync = vault::seal_sync_kek(kek, made.dek.bytes());
  EXPECT_EQ(vault::unwrap_dek(kek, as_sync).error(), CryptoError::aead_open_failed());
  // One byte less than the 40-byte overhead, so it is too short to hold even an empty plaintext.
  const std::vector<std::uint8_t> short_blob(39, 0);
  EXPECT_EQ(vault::unwrap_dek(kek, short_blob).error(), CryptoError::aead_open_failed());
}

TEST(WrappedDek, PlaintextMustBeExactly32Bytes) {
  const AeadKey kek = key_of(4);
  // Built by hand because the vault's own label helper is local to its source file.
  const std::span<const std::uint8_t> label(reinterpret_cast<const std::uint8_t*>(vault::kDekWrapLabel.data()),
                                            vault::kDekWrapLabel.size());
  // These blobs authenticate correctly, so it is the length check that must refuse them; 31 and 33
  // sit on either side of the accepted 32.
  for (std::size_t n : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(n);
    const auto blob = aead::seal(kek, label, std::vector<std::uint8_t>(n, 9));
    auto unwrapped = vault::unwrap_dek(kek, blob);
    ASSERT_FALSE(unwrapped.has_value());
    EXPECT_EQ(unwrapped.error().message(), "aead decryption failed");
  }
  // The same key and label with 32 bytes succeed, which shows that length alone caused the
  // refusals above.
  const auto exact = aead::seal(kek, label, std::vector<std::uint8_t>(32, 9));
  EXPECT_TRUE(vault::unwrap_dek(kek, exact).has_value());
}

TEST(WrappedDek, RewrapUnderNewKekKeepsTheDataKey) {
  // Passphrase rotation: the body stays, only the wrapping changes.
  const AeadKey old_kek = key_of(5);
  const AeadKey new_kek = key_of(6);
  auto made = vault::generate_wrapped_dek(old_kek);
  const auto body = vault::seal_secret(made.dek, kIdA, bytes("{\"name\":\"x\"}"));

  auto dek = vault::unwrap_dek(old_kek, made.wrapped);
  ASSERT_TRUE(dek);
  const auto rewrapped = vault::wrap_dek(new_kek, *dek);
  EXPECT_EQ(rewrapped.size(), 72u);
  // The new wrapping must be useless to someone who holds just the old key.
  EXPECT_FALSE(vault::unwrap_dek(old_kek, rewrapped).has_value());
  auto again = vault::unwrap_dek(new_kek, rewrapped);
  ASSERT_TRUE(again);
  // The body was sealed before the rotation, so opening it now proves that the data key came
  // through unchanged.
  auto opened = vault::open_secret(*again, kIdA, body);
  ASSERT_TRUE(opened);
  EXPECT_EQ(base::as_view(*opened), "{\"name\":\"x\"}");
}

TEST(SealSecret, BodyIsBoundToItsRecordId) {
  const AeadKey dek = key_of(7);
  const auto body = vault::seal_secret(dek, kIdA, bytes("body"));
  EXPECT_EQ(body.size(), 4u + 40u);
  EXPECT_TRUE(vault::open_secret(dek, kIdA, body).has_value());
  EXPECT_EQ(vault::open_secret(dek, kIdB, body).error(), CryptoError::aead_open_failed());
  // An empty id leaves the label alone as associated data, which must not act as a wildcard.
  EXPECT_FALSE(vault::open_secret(dek, "", body).has_value());
  EXPECT_FALSE(vault::open_secret(key_of(8), kIdA, body).has_value());

  // The associated data is the label followed directly by the id.
  const auto ad = vault::body_associated_data(kIdA);
  EXPECT_EQ(std::string(ad.begin(), ad.end()), std::string(vault::kBodyLabel) + std::string(kIdA));
  EXPECT_EQ(ad.size(), 19u + 36u);
  // Opening directly through aead confirms that seal_secret binds exactly these bytes.
  EXPECT_TRUE(aead::open(dek, ad, body).has_value());
}

TEST(SyncKek, RoundTripAndSeparation) {
  const AeadKey kek = key_of(9);
  const AeadKey sync = AeadKey::generate();
  const auto wrapped = vault::seal_sync_kek(kek, sync.bytes());
  EXPECT_EQ(wrapped.size(), 72u);
  auto opened = vault::open_sync_kek(kek, wrapped);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->size(), 32u);
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), sync.bytes().begin()));

  EXPECT_FALSE(vault::open_sync_kek(key_of(10), wrapped).has_value());
  // The same 32 bytes under the same key, but sealed with the data key's label, so the label is
  // all that sets the two blobs apart.
  const auto dek_wrap = vault::wrap_dek(kek, sync);
  EXPECT_FALSE(vault::open_sync_kek(kek, dek_wrap).has_value());
  // The length is the caller's to judge.
  const auto odd = vault::seal_sync_kek(kek, bytes("short"));
  EXPECT_EQ(vault::open_sync_kek(kek, odd)->size(), 5u);
}

}  // namespace
}  // namespace tresk::crypto
