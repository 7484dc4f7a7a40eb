/*
 * Checks the release feed and the version ordering with feeds signed on the spot. A manifest
 * string is built first, Signer signs its exact bytes and wraps text and signature in a JSON
 * envelope, and verified_release gets the envelope with a base64 public key. Refusals are told
 * apart by a fragment of the error text, so rewording an error can break a case here.
 */
#include "tresk/maint/update.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/crypto/hash.hpp"

namespace tresk::maint::update {
namespace {

// Each object makes a fresh key pair, so two Signers stand for two unrelated publishers.
struct Signer {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  Signer() {
    // sodium_init returns 1 when the library is already set up, as for the second Signer, so only
    // a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string public_b64() const { return base::base64_encode(pk); }
  std::string feed(const std::string& manifest, bool corrupt = false) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size(),
                         sk.data());
    // One flipped bit keeps the signature 64 bytes long and its base64 well formed, so the refusal
    // has to come from verification, not from decoding.
    if (corrupt) sig[0] ^= 0x80;
    std::string out;
    base::json::Writer<std::string> w(out);
    w.begin_object();
    w.key("manifest");
    // The manifest travels as a JSON string rather than a nested object: unescaping it gives back
    // the very bytes that were signed.
    w.string(manifest);
    w.key("signature");
    w.string(base::base64_encode(sig));
    w.end_object();
    return out;
  }
};

std::string sha_hex(std::string_view s) {
  return base::hex_encode(crypto::sha256({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

std::string manifest_with(std::string files) { return "{\"version\": \"1.9.0\", \"files\": [" + files + "]}"; }

TEST(Update, AcceptsOnlyASignedWellFormedRelease) {
  const Signer signer;
  const std::string digest = sha_hex("new tresk");
  const std::string good = manifest_with("{\"name\": \"tresk\", \"url\": \"https://h/tresk\", \"sha256\": \"" + digest + "\"}");
  auto release = verified_release(signer.feed(good), signer.public_b64());
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.9.0");
  ASSERT_EQ(release->files.size(), 1u);
  EXPECT_TRUE(digest_matches(release->files[0], "new tresk"));
  EXPECT_FALSE(digest_matches(release->files[0], "new tresk "));

  const Signer other;
  struct Case {
    std::string feed;
    std::string key;
    std::string error;
  };
  // The arguments are pasted in without escaping, so they must hold no quote or backslash.
  const auto entry = [&](std::string name, std::string url, std::string sha) {
    return "{\"name\": \"" + name + "\", \"url\": \"" + url + "\", \"sha256\": \"" + sha + "\"}";
  };
  const std::vector<Case> cases{
      {signer.feed(good, true), signer.public_b64(), "signature does not verify"},
      {other.feed(good), signer.public_b64(), "signature does not verify"},
      {signer.feed(good), "c2hvcnQ=", "not 32 bytes"},
      {"not json", signer.public_b64(), "cannot be read"},
      // Signed, yet refused for what it says.
      {signer.feed(manifest_with(entry("sh", "https://h/sh", digest))), signer.public_b64(), "unknown program"},
      {signer.feed(manifest_with(entry("tresk", "http://h/tresk", digest))), signer.public_b64(), "https://"},
      {signer.feed(manifest_with(entry("tresk", "https://h/t", "ABC"))), signer.public_b64(), "64 hex digits"},
      {signer.feed(manifest_with(entry("tresk", "https://h/a", digest) + "," + entry("tresk", "https://h/b", digest))),
       signer.public_b64(), "twice"},
      {signer.feed(manifest_with("")), signer.public_b64(), "no programs"},
      {signer.feed("{\"version\": \"next\", \"files\": []}"), signer.public_b64(), "dotted number"},
  };
  for (const auto& c : cases) {
    // Every row fails at the same source lines below; the trace tells which one it was.
    SCOPED_TRACE(c.error);
    auto r = verified_release(c.feed, c.key);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // The built-in key is a valid key, so the default setting is usable.
  EXPECT_EQ(base::base64_decode(kDefaultPublicKey)->size(), 32u);
}

TEST(Update, VersionsCompareNumerically) {
  // Compared as text, "1.10.0" would sort before "1.9.3", because '1' is less than '9'.
  EXPECT_EQ(compare_versions("1.10.0", "1.9.3"), std::strong_ordering::greater);
  // A missing trailing component counts as zero.
  EXPECT_EQ(compare_versions("1.8", "1.8.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("1.8.0", "1.8.1"), std::strong_ordering::less);
  // Malformed input gives an empty result instead of an ordering: a letter, an empty string and an
  // empty component are each refused.
  EXPECT_FALSE(compare_versions("1.8.x", "1.8.0"));
  EXPECT_FALSE(compare_versions("", "1"));
  EXPECT_FALSE(compare_versions("1..2", "1"));
}

}  // namespace
}  // namespace tresk::maint::update
