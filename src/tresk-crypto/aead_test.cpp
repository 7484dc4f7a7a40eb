/*
 * Seals plaintexts and opens the resulting blobs, intact and altered, to pin the layout and the
 * conditions under which opening must fail. Each test makes its own key and hands the output of
 * aead::seal, or a damaged copy, to aead::open. Failures arrive as the error value of
 * std::expected, so tests look at has_value() or error() and expect no exception.
 */
#include "tresk/crypto/aead.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace tresk::crypto {
namespace {

using test::bytes;
using test::unhex;

// from_bytes wipes its source, so it needs this mutable local array. Equal fills give equal keys.
AeadKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, AeadKey::kSize> raw{};
  raw.fill(fill);
  return AeadKey::from_bytes(raw);
}

TEST(Aead, XChaChaKnownAnswer) {
  // IETF CFRG XChaCha20-Poly1305 draft, section A.3.1, laid out as
  // nonce || ciphertext || tag.
  auto raw = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // The buffer is non-const because try_from_bytes wipes it. Dereferencing is valid only because
  // the hex decodes to exactly 32 bytes.
  const AeadKey key = *AeadKey::try_from_bytes(raw);
  const auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  // Holds just the 24-byte nonce here; the appends below bring it to 24 + 114 + 16 = 154 bytes.
  auto blob = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const auto ct = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216"
      "cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13"
      "b52e");
  const auto tag = unhex("c0875924c1c7987947deafd8780acf49");
  blob.insert(blob.end(), ct.begin(), ct.end());
  blob.insert(blob.end(), tag.begin(), tag.end());

  auto plaintext = aead::open(key, ad, blob);
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_EQ(base::as_view(*plaintext),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
            "would be it.");
}

TEST(Aead, RoundTripAndLayout) {
  const AeadKey key = key_of(1);
  for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 1000u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> plaintext(n, 0x5a);
    const auto blob = aead::seal(key, bytes("ad"), plaintext);
    // 24 nonce bytes plus 16 tag bytes; the ciphertext is as long as the plaintext, so n = 33
    // gives 73.
    EXPECT_EQ(blob.size(), n + 40);
    auto opened = aead::open(key, bytes("ad"), blob);
    // ASSERT ends the test here, before the lines below dereference an expected that holds an
    // error.
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
  }
}

TEST(Aead, SameInputTwiceGivesDifferentBlobs) {
  const AeadKey key = key_of(2);
  const auto a = aead::seal(key, {}, bytes("same"));
  const auto b = aead::seal(key, {}, bytes("same"));
  EXPECT_NE(a, b);
  // Reusing a nonce under one key would expose the XOR of the two plaintexts.
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 24, b.begin()));  // nonces differ
  EXPECT_EQ(base::as_view(*aead::open(key, {}, a)), "same");
  EXPECT_EQ(base::as_view(*aead::open(key, {}, b)), "same");
}

TEST(Aead, AnyFlippedBitFails) {
  // Every bit of nonce, ciphertext and tag.
  const AeadKey key = key_of(3);
  const auto blob = aead::seal(key, bytes("label"), bytes("plaintext!"));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy per round keeps exactly one bit changed; flips would otherwise pile up. The
      // blob is 10 + 40 = 50 bytes, so 400 variants are opened.
      auto tampered = blob;
      tampered[i] ^= static_cast<std::uint8_t>(1u << bit);
      auto opened = aead::open(key, bytes("label"), tampered);
      ASSERT_FALSE(opened.has_value()) << "byte " << i << " bit " << bit;
      EXPECT_EQ(opened.error().message(), "aead decryption failed");
    }
  }
}

TEST(Aead, AssociatedDataMustMatch) {
  const AeadKey key = key_of(4);
  const auto blob = aead::seal(key, bytes("label-a"), bytes("x"));
  // In turn: last character changed, one shorter, one longer, different case, empty.
  for (const char* other : {"label-b", "label-", "label-aa", "Label-a", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(aead::open(key, bytes(other), blob).error(), CryptoError::aead_open_failed());
  }
  const auto no_ad = aead::seal(key, {}, bytes("x"));
  // The explicit length 1 keeps the NUL byte, which a plain C string would drop. One zero byte
  // must not count as no associated data.
  EXPECT_FALSE(aead::open(key, bytes(std::string_view("\0", 1)), no_ad).has_value());
}

TEST(Aead, WrongKeyFails) {
  const auto blob = aead::seal(key_of(5), {}, bytes("x"));
  EXPECT_EQ(aead::open(key_of(6), {}, blob).error(), CryptoError::aead_open_failed());
}

TEST(Aead, ShortAndTruncatedBlobsFail) {
  const AeadKey key = key_of(7);
  // 24 is a nonce with no tag, and 39 is one byte below the minimum.
  for (std::size_t n : {0u, 1u, 24u, 39u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> blob(n, 0);
    EXPECT_EQ(aead::open(key, {}, blob).error(), CryptoError::aead_open_failed());
  }
  // A real blob cut or extended by one byte.
  auto blob = aead::seal(key, {}, bytes("hello"));
  // The blob is 45 bytes, so the cut one still has 44, above the 40-byte minimum: authentication
  // has to reject it, not the length.
  auto cut = blob;
  cut.pop_back();
  EXPECT_FALSE(aead::open(key, {}, cut).has_value());
  auto longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(aead::open(key, {}, longer).has_value());

  // The shortest valid blob: an empty plaintext.
  const auto empty = aead::seal(key, {}, {});
  ASSERT_EQ(empty.size(), 40u);
  auto opened = aead::open(key, {}, empty);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
  auto empty_cut = empty;
  empty_cut.pop_back();
  EXPECT_FALSE(aead::open(key, {}, empty_cut).has_value());
}

}  // namespace
}  // namespace tresk::crypto
