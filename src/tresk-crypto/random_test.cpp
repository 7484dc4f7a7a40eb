#include "tresk/crypto/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "tresk/crypto/aead.hpp"

namespace tresk::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes copy(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Every key and every public byte of every draw is its own: no key repeats,
// no public value repeats, and no public value is a key's bytes (a slip in
// where the public part starts would hand a key out in the clear).
TEST(RandomDraw, EveryValueHandedOutIsDistinct) {
  std::set<Bytes> keys;
  std::set<Bytes> nonces;
  for (int round = 0; round < 200; ++round) {
    RandomDraw draw(RandomDraw::kMaxKeys, RandomDraw::kMaxPublic);
    for (std::size_t k = 0; k < RandomDraw::kMaxKeys; ++k) {
      const AeadKey key = draw.take_key();
      EXPECT_TRUE(keys.insert(copy(key.bytes())).second);
      // The first half of a key matched anywhere in the public bytes.
      const Bytes half(key.bytes().begin(), key.bytes().begin() + 16);
      EXPECT_TRUE(nonces.insert(half).second);
    }
    for (std::size_t at = 0; at + 16 <= RandomDraw::kMaxPublic; at += 16) {
      EXPECT_TRUE(nonces.insert(copy(draw.take(16))).second) << round << " " << at;
    }
  }
  EXPECT_EQ(keys.size(), 200 * RandomDraw::kMaxKeys);
}

// A draw of only some of what it may hold hands out that much, in order,
// as spans of the asked size.
TEST(RandomDraw, HandsOutWhatWasAskedAndNoMore) {
  RandomDraw draw(1, 24 + 8);
  const auto nonce = draw.take<24>();
  const auto name = draw.take(8);
  EXPECT_EQ(name.data(), nonce.data() + 24);
  EXPECT_FALSE(std::all_of(nonce.begin(), nonce.end(), [](std::uint8_t b) { return b == 0; }));
  (void)draw.take(0);
  const AeadKey key = draw.take_key();
  EXPECT_FALSE(std::all_of(key.bytes().begin(), key.bytes().end(), [](std::uint8_t b) { return b == 0; }));

  EXPECT_DEATH((void)draw.take(1), "");
  EXPECT_DEATH((void)draw.take_key(), "");
  EXPECT_DEATH(RandomDraw(RandomDraw::kMaxKeys + 1, 0), "");
  EXPECT_DEATH(RandomDraw(0, RandomDraw::kMaxPublic + 1), "");
  RandomDraw none(0, 0);
  EXPECT_DEATH((void)none.take_key(), "");
}

// A seal whose nonce comes from a draw opens like any other, and two seals
// from one draw never share a nonce.
TEST(RandomDraw, SealsWithItsNoncesOpen) {
  RandomDraw draw(1, 2 * aead::kNonceSize);
  const AeadKey key = draw.take_key();
  const std::array<std::uint8_t, 3> ad{1, 2, 3};
  const std::array<std::uint8_t, 5> text{'h', 'e', 'l', 'l', 'o'};
  const aead::Blob a = aead::seal(key, ad, text, draw);
  const aead::Blob b = aead::seal(key, ad, text, draw);
  ASSERT_EQ(a.size(), text.size() + aead::kOverhead);
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + aead::kNonceSize, b.begin()));
  for (const aead::Blob* blob : {&a, &b}) {
    auto opened = aead::open(key, ad, *blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(copy(*opened), copy(text));
    EXPECT_FALSE(aead::open(key, std::span<const std::uint8_t>(ad).first(2), *blob));
  }
  EXPECT_DEATH((void)aead::seal(key, ad, text, draw), "");
}

}  // namespace
}  // namespace tresk::crypto
