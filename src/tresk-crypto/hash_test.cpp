/*
 * Checks the hashes, HMACs and HKDF against fixed hex answers, then properties that such answers
 * do not cover: incremental against one-shot results, output length limits and comparison of
 * unequal lengths. The HMAC-SHA-2 cases are table-driven, with rfc4231() building the rows and one
 * test running both digest sizes over each row. The other tests carry their inputs inline.
 */
#include "tresk/crypto/hash.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace tresk::crypto {
namespace {

using test::bytes;
using test::hex;
using test::repeat;
using test::unhex;

// One key and message with the expected MACs for both digest sizes, as lowercase hex.
struct HmacCase {
  const char* name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  const char* sha256;
  const char* sha512;
  // Rows that leave this out are compared in full. With 16, the expected strings hold only the
  // first 32 hex digits.
  std::size_t truncate = 0;  // bytes compared, 0 = all
};

// RFC 4231, test cases 1-7.
std::vector<HmacCase> rfc4231() {
  // The 131-byte keys exceed the block of both hashes, 64 bytes for SHA-256 and 128 for SHA-512,
  // so cases 6 and 7 exercise key hashing in each.
  return {
      {"case1", repeat(0x0b, 20), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"case2", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"case4", unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"case5_truncated", repeat(0x0c, 20), bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
       "415fad6271580a531d4179bc891d87a6", 16},
      {"case6_long_key", repeat(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"case7_long_key_and_data", repeat(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
             "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
}

TEST(Hmac, Rfc4231Vectors) {
  for (const auto& c : rfc4231()) {
    SCOPED_TRACE(c.name);
    auto s256 = hex(hmac_sha256(c.key, c.data));
    auto s512 = hex(hmac_sha512(c.key, c.data));
    if (c.truncate != 0) {
      // Two hex digits per byte: truncate = 16 keeps 32 characters.
      s256.resize(c.truncate * 2);
      s512.resize(c.truncate * 2);
    }
    EXPECT_EQ(s256, c.sha256);
    EXPECT_EQ(s512, c.sha512);
  }
}

TEST(Hmac, IncrementalEqualsOneShot) {
  // The audit chain MACs seq, prev_mac and entry as separate pieces.
  const auto key = repeat(0x42, 32);
  const auto a = bytes("first piece|");
  // An empty piece in the middle must leave the MAC unchanged, which is why joined below skips it.
  const auto b = bytes("");
  const auto c = bytes("third piece");
  HmacSha256 mac(key);
  mac.update(a);
  mac.update(b);
  mac.update(c);
  std::vector<std::uint8_t> joined = a;
  joined.insert(joined.end(), c.begin(), c.end());
  // finish() may be called once per object, so its result goes straight into the comparison.
  EXPECT_EQ(mac.finish(), hmac_sha256(key, joined));
}

// The 20-byte and 4-byte keys are zero-padded to the 64-byte block. The 80-byte key takes the
// other branch of hmac_sha1 and is reduced to a 20-byte digest before padding.
TEST(Hmac, Sha1Rfc2202) {
  EXPECT_EQ(hex(hmac_sha1(repeat(0x0b, 20), bytes("Hi There"))), "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(hex(hmac_sha1(bytes("Jefe"), bytes("what do ya want for nothing?"))),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // Keys longer than the block are hashed first (TOTP seeds can be long).
  EXPECT_EQ(hex(hmac_sha1(repeat(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(Hmac, EmptyKeyAndMessage) {
  // An empty span may carry a null pointer; the hash code passes the address of a dummy byte
  // instead, with the length still zero.
  EXPECT_EQ(hex(hmac_sha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(hex(hmac_sha1({}, {})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(Hash, KnownDigests) {
  EXPECT_EQ(hex(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha256(bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha512(bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // Splitting "abc" across two updates must give the one-shot digest, so piece boundaries do not
  // matter.
  Sha256 incremental;
  incremental.update(bytes("a"));
  incremental.update(bytes("bc"));
  EXPECT_EQ(incremental.finish(), sha256(bytes("abc")));
}

TEST(Hkdf, Rfc5869Vectors) {
  // Test case 1: with salt and info.
  const auto okm1 = hkdf_sha256(repeat(0x0b, 22), unhex("000102030405060708090a0b0c"),
                                unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
  // 42 bytes take two expand rounds, 32 from T(1) and 10 from T(2), which covers both the chaining
  // and the cut of the last block.
  EXPECT_EQ(hex(okm1), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt, no info.
  const auto okm3 = hkdf_sha256(repeat(0x0b, 22), {}, {}, 42);
  EXPECT_EQ(hex(okm3), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, LengthEdges) {
  // Zero length returns before any HMAC is computed.
  EXPECT_TRUE(hkdf_sha256(repeat(1, 32), {}, {}, 0).empty());
  // 8160 bytes use counters 1 to 255, the last value one byte can hold. The increment after the
  // final block wraps to 0, but the loop has ended by then.
  const auto longest = hkdf_sha256(repeat(1, 32), {}, bytes("info"), 255 * 32);
  EXPECT_EQ(longest.size(), 255u * 32);
  // A shorter output is a prefix of a longer one with the same inputs.
  const auto short_one = hkdf_sha256(repeat(1, 32), {}, bytes("info"), 33);
  // The length is not fed into the HMAC, so it only decides where output stops. With 33 bytes the
  // comparison reaches one byte into T(2).
  EXPECT_TRUE(std::equal(short_one.begin(), short_one.end(), longest.begin()));
}

// 8161 bytes would need a 256th block, whose counter does not fit in a byte. The abort ends the
// process, so EXPECT_DEATH runs the call in a child.
TEST(HkdfDeathTest, OverLongOutputAborts) {
  EXPECT_DEATH(hkdf_sha256(repeat(1, 32), {}, {}, 255 * 32 + 1), "");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal(bytes("abc"), bytes("abc")));
  EXPECT_FALSE(constant_time_equal(bytes("abc"), bytes("abd")));
  // Unequal lengths return early, because sodium_memcmp takes a single length for both buffers.
  EXPECT_FALSE(constant_time_equal(bytes("abc"), bytes("ab")));
  // Two empty inputs count as equal without reaching sodium_memcmp.
  EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace tresk::crypto
