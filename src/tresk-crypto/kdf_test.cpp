/*
 * Pins the key derivation to known answers and walks the edges of its three parameter checks.
 * Tests needing inputs that derive_kek cannot pass, such as a secret, associated data, a short
 * salt or a chosen thread count, call kdf::detail::argon2id directly. The others go through
 * derive_kek or the check functions. Most derivations use a few KiB of memory to stay fast, while
 * the production costs are compared as numbers and never run.
 */
#include "tresk/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/testing.hpp"

namespace tresk::crypto {
namespace {

using test::bytes;
using test::hex;
using test::repeat;

// `text` must be exactly as long as a Salt, as the 16-character strings used here are, because the
// copy runs over the whole text.
kdf::Salt salt_of(std::string_view text) {
  kdf::Salt salt{};
  EXPECT_EQ(text.size(), salt.size());
  std::copy(text.begin(), text.end(), salt.begin());
  return salt;
}

std::string derived_hex(std::string_view passphrase, std::string_view salt, KdfParams params) {
  auto key = kdf::derive_kek(bytes(passphrase), salt_of(salt), params);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a key.
  EXPECT_TRUE(key.has_value()) << key.error().message();
  return key ? hex(key->bytes()) : std::string();
}

// Two keys are the same if a blob sealed under one opens under the other.
bool same_key(const AeadKey& a, const AeadKey& b) {
  // Opening authenticates the blob, so a different key gives an error and not garbled plaintext.
  return aead::open(b, {}, aead::seal(a, {}, bytes("probe"))).has_value();
}

// derive_kek leaves the secret and associated data empty, so this vector is what covers those two
// fields of the context. Its 32 KiB for 4 lanes is exactly the minimum of 8 per lane.
TEST(Argon2id, Rfc9106Vector) {
  // RFC 9106 section 5.3: Argon2id v0x13 with secret and associated data.
  std::vector<std::uint8_t> tag(32);
  auto done = kdf::detail::argon2id(repeat(0x01, 32), repeat(0x02, 16), repeat(0x03, 8), repeat(0x04, 12),
                                    KdfParams{32, 3, 4}, 4, tag);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Four lanes are run on one thread, on one thread per lane, and on three threads, which do not
// divide the lanes evenly. If the outputs differed, a key would depend on the machine that derived
// it.
TEST(Argon2id, ThreadCountDoesNotChangeOutput) {
  const KdfParams params{256, 2, 4};
  std::vector<std::uint8_t> one(32), four(32), many(32);
  ASSERT_TRUE(kdf::detail::argon2id(bytes("pw"), repeat(7, 16), {}, {}, params, 1, one));
  ASSERT_TRUE(kdf::detail::argon2id(bytes("pw"), repeat(7, 16), {}, {}, params, 4, four));
  ASSERT_TRUE(kdf::detail::argon2id(bytes("pw"), repeat(7, 16), {}, {}, params, 3, many));
  EXPECT_EQ(one, four);
  EXPECT_EQ(one, many);
}

TEST(DeriveKek, MatchesArgon2Cli) {
  // echo -n <pw> | argon2 <salt> -id -t T -k M -p P -l 32 -r
  struct Case {
    const char* passphrase;
    const char* salt;
    KdfParams params;
    const char* expected;
  };
  // The first two rows differ only in p_cost, 4 against 1, and give unrelated keys: the lane count
  // is part of the derivation and has to be stored with the other parameters.
  const Case cases[] = {
      {"password", "somesaltsomesalt", {1024, 2, 4}, "41d44ce11906cb3d17453cfb7a5aab87ead84643b9ea48140e378b56b71e1968"},
      {"password", "somesaltsomesalt", {1024, 2, 1}, "08a376f1eeed37226fb745cdb407f146c7ee0092b7bf29406779586c5cf1692d"},
      {"password", "somesaltsomesalt", {12, 2, 1}, "f277cef8a213b62406b91079be7636f8ba84280103e05fa47fd1910a9ec41277"},
      {"correct horse", "saltsaltsaltsalt", {8, 1, 1}, "b7940bccc95f48f2cc7b36f55ff851c356ca4d3a6bc8cd4986a0692f2aac78ec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(derived_hex(c.passphrase, c.salt, c.params), c.expected);
  }
}

TEST(DeriveKek, PassphraseIsTakenAsGiven) {
  const KdfParams p{8, 1, 1};
  const auto base = derived_hex("secret", "0123456789abcdef", p);
  EXPECT_NE(derived_hex(" secret", "0123456789abcdef", p), base);
  EXPECT_NE(derived_hex("secret\n", "0123456789abcdef", p), base);
  EXPECT_NE(derived_hex("Secret", "0123456789abcdef", p), base);
  // An empty passphrase is accepted at this level. derived_hex returns an empty string only on
  // failure, so non-empty text means a key was made.
  EXPECT_FALSE(derived_hex("", "0123456789abcdef", p).empty());
}

TEST(DeriveKek, SameInputsSameKeyOtherSaltOtherKey) {
  const KdfParams p{64, 1, 2};
  auto a = kdf::derive_kek(bytes("pw"), salt_of("aaaaaaaaaaaaaaaa"), p);
  auto b = kdf::derive_kek(bytes("pw"), salt_of("aaaaaaaaaaaaaaaa"), p);
  auto c = kdf::derive_kek(bytes("pw"), salt_of("aaaaaaaaaaaaaaab"), p);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(same_key(*a, *b));
  EXPECT_FALSE(same_key(*a, *c));
}

TEST(DeriveKek, ArgonRefusalsBeforeDeriving) {
  struct Case {
    KdfParams params;
    bool ok;
  };
  // The last row isolates the lane limit: 0x1000000 is 16777216, one too many, while its m_cost
  // lies far above the 134217728 that 8 per lane would ask for. It must be refused before any
  // memory is requested.
  const Case cases[] = {
      {{8, 1, 1}, true},
      {{8, 1, 2}, false},   // below 8 * p_cost
      {{16, 1, 2}, true},
      {{15, 1, 2}, false},
      {{7, 1, 1}, false},   // below 8
      {{8, 0, 1}, false},   // t_cost 0
      {{8, 1, 0}, false},   // p_cost 0
      {{0xFFFFFFFF, 1, 0x1000000}, false},  // p_cost above 16777215
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.p_cost);
    auto key = kdf::derive_kek(bytes("pw"), salt_of("0123456789abcdef"), c.params);
    EXPECT_EQ(key.has_value(), c.ok);
    // error() may be read only when there is no key; a row accepted by mistake has already been
    // reported by the line above.
    if (!c.ok && !key) {
      EXPECT_EQ(key.error(), CryptoError::invalid_kdf_params("argon2 rejected parameters"));
      EXPECT_EQ(key.error().message(), "invalid kdf parameters: argon2 rejected parameters");
    }
  }
}

TEST(DeriveKek, ArgonFailureIsDerivationFailed) {
  // Passes the parameter pre-check; libargon2 itself refuses a salt under 8 bytes.
  std::vector<std::uint8_t> out(32);
  // derive_kek takes a salt of fixed size, so a 4-byte one can reach libargon2 only through the
  // inner function.
  auto done = kdf::detail::argon2id(bytes("pw"), repeat(1, 4), {}, {}, KdfParams{8, 1, 1}, 1, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "invalid kdf parameters: argon2 derivation failed");
  EXPECT_EQ(out, repeat(0, 32));
}

TEST(KdfParamsRange, EdgesAndOrder) {
  struct Case {
    KdfParams params;
    const char* error;  // nullptr = accepted
  };
  // Each limit is tried at its edge and one step outside: 7 and 8, 4194304 and 4194305 for memory,
  // 0 and 1, 64 and 65 for passes and lanes.
  const Case cases[] = {
      {{8, 1, 1}, nullptr},
      {{4194304, 64, 64}, nullptr},
      {{262144, 3, 4}, nullptr},
      {{524288, 4, 4}, nullptr},
      {{7, 1, 1}, "m_cost out of range"},
      {{4194305, 1, 1}, "m_cost out of range"},
      {{8, 0, 1}, "t_cost out of range"},
      {{8, 65, 1}, "t_cost out of range"},
      {{8, 1, 0}, "p_cost out of range"},
      {{8, 1, 65}, "p_cost out of range"},
      // Checked in the order m, t, p: the first one outside wins.
      {{0, 0, 0}, "m_cost out of range"},
      {{8, 0, 0}, "t_cost out of range"},
      // In range but refused by Argon2 later: not this check's business.
      {{8, 1, 2}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.p_cost);
    auto checked = kdf::check_params(c.params);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value());
    } else {
      // ASSERT leaves the test here, so error() below is not called on a result without one.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), CryptoError::invalid_kdf_params(c.error));
    }
  }
}

// Past the range, a ceiling on what one stored file can make us spend.
TEST(KdfParamsRange, CostCeiling) {
  struct Case {
    KdfParams params;
    bool accepted;
  };
  // The row at both bounds gives the largest work allowed, 1048576 * 4 = 4194304. 262144 * 17 =
  // 4456448 exceeds it although the memory alone is fine, and 1048577 * 1 stays under it but
  // breaks the memory bound. Lanes do not count towards the work.
  const Case cases[] = {
      {{262144, 3, 4}, true},           // a vault of ours
      {{524288, 4, 4}, true},           // a backup of ours
      {{1048576, 4, 4}, true},          // at both bounds
      {{1048577, 1, 1}, false},         // memory alone
      {{4194304, 64, 64}, false},       // in range, hours of work
      {{262144, 17, 1}, false},         // passes times memory
      {{8, 64, 64}, true},              // many passes over little memory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.p_cost);
    auto checked = kdf::check_cost(c.params);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error(), CryptoError::invalid_kdf_params(std::string(kdf::kCostTooHigh)));
    }
  }
  // The production costs need 262144 * 3 = 786432 and 524288 * 4 = 2097152. A ceiling lowered
  // beneath either would turn down files written with our own parameters.
  EXPECT_TRUE(kdf::check_cost(kdf::vault_params()));
  EXPECT_TRUE(kdf::check_cost(kdf::backup_params()));
}

TEST(KdfParams, ProductionValues) {
  // Written as literals and not as kVaultParams, so that changing the constant fails here and has
  // to be deliberate.
  EXPECT_EQ(kdf::vault_params(), (KdfParams{262144, 3, 4}));
  EXPECT_EQ(kdf::backup_params(), (KdfParams{524288, 4, 4}));
  EXPECT_TRUE(kdf::check_params(kdf::vault_params()));
  EXPECT_TRUE(kdf::check_params(kdf::backup_params()));
}

TEST(KdfParams, CheapSeamIsScoped) {
  {
    crypto::testing::ScopedCheapKdf cheap;
    EXPECT_EQ(kdf::vault_params(), crypto::testing::kCheapKdfParams);
    EXPECT_EQ(kdf::backup_params(), crypto::testing::kCheapKdfParams);
    EXPECT_TRUE(kdf::check_params(kdf::vault_params()));
    // Runs a whole derivation with the cheap values, which shows that they also pass Argon2's own
    // check and not just the range.
    EXPECT_TRUE(kdf::derive_kek(bytes("pw"), kdf::generate_salt(), kdf::vault_params()));
  }
  EXPECT_EQ(kdf::vault_params(), kdf::kVaultParams);
  EXPECT_EQ(kdf::backup_params(), kdf::kBackupParams);
}

TEST(Salt, FreshEachTime) { EXPECT_NE(kdf::generate_salt(), kdf::generate_salt()); }

}  // namespace
}  // namespace tresk::crypto
