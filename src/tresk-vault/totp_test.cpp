/*
 * Checks code generation against the published RFC 6238 vectors and, where the tool is installed,
 * against oathtool. Between these, table-driven cases fix how seeds and URIs are normalised,
 * clamped or refused, and one test looks at clean_secret's decoding directly. The tests use
 * literal seeds and times, so none depends on the clock.
 */
#include "tresk/vault/totp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tresk::vault::totp {
namespace {

// RFC 6238 appendix B keys, in base32.
constexpr std::string_view kSha1Seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
// The key length follows the hash: 52 characters carry 260 bits, which is 32 bytes with 4 leftover
// bits dropped.
constexpr std::string_view kSha256Seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
// Here 103 characters carry 515 bits, which is 64 bytes with 3 bits left over.
constexpr std::string_view kSha512Seed =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

// Asks for 8 digits because the RFC lists its vectors at that length; the default is 6.
std::string uri(std::string_view seed, std::string_view alg) {
  return "otpauth://totp/x?secret=" + std::string(seed) + "&algorithm=" + std::string(alg) + "&digits=8&period=30";
}

TEST(Totp, Rfc6238Vectors) {
  struct Case {
    std::uint64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  // Time 59 is the last second of step 1. The times ending in 109 and 111 fall in neighbouring
  // steps, and the first of them has a SHA-1 code with a leading zero. The last time no longer
  // fits in 32 bits.
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generate_totp(uri(kSha1Seed, "SHA1"), c.time)->code, c.sha1) << c.time;
    // The lower-case name also shows that algorithm names match in either case.
    EXPECT_EQ(generate_totp(uri(kSha256Seed, "sha256"), c.time)->code, c.sha256) << c.time;
    EXPECT_EQ(generate_totp(uri(kSha512Seed, "SHA512"), c.time)->code, c.sha512) << c.time;
  }
}

TEST(Totp, StepEndAndDefaults) {
  auto c = generate_totp("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV", 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->step_end, 30u);
  EXPECT_EQ(c->period, 30u);
  EXPECT_EQ(c->code.size(), 6u);
  // 15 / 7 is step 2, so the end is 3 * 7 = 21, not 15 + 7.
  auto d = generate_totp("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=7", 15);
  EXPECT_EQ(d->step_end, 21u);
}

TEST(Totp, NormalisesSeedsAndUris) {
  // One byte over the limit, and made of valid base32, so length alone is the reason for refusal.
  // The table below holds views into this string and the next, so both must outlive it.
  const std::string too_long(4097, 'A');
  const std::string canonical = "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30";
  struct Case {
    std::string_view input;
    // Absent means the input must be refused.
    std::optional<std::string_view> stored;
  };
  // Out-of-range numbers are clamped (digits 4 to 6 and 10 to 8, period 0 to 1 and 600 to 300),
  // but malformed or overflowing ones are refused. "JBSW?Y3DP" lacks the scheme, so it is read as
  // a seed and fails on the '?'.
  const Case cases[] = {
      {"JBFHX9CSUMMI2IFV", canonical},
      {"  jbsw y3dp ehpk 3pxp  ", canonical},
      {"JBSW-Y3DP_EHPK-3PXP====", canonical},
      {canonical, canonical},
      {"OTPAUTH://totp/Issuer%3Aalice?secret=jbakq3syrdoz7pza&issuer=Issuer", canonical},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=4", canonical},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=10&period=0",
       "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=8&period=1"},
      {"otpauth://totp/x?SECRET=JBFHX9CSUMMI2IFV&period=+600&Algorithm=sha512",
       "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512&digits=6&period=300"},
      {"otpauth://totp/x?secret=a&secret=JBFHX9CSUMMI2IFV", canonical},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=md5", std::nullopt},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=", std::nullopt},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=six", std::nullopt},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=4294967296", std::nullopt},
      {"otpauth://totp/x?issuer=x", std::nullopt},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&flag", std::nullopt},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&", std::nullopt},
      {"otpauth://totp/x", std::nullopt},
      {"JBSW?Y3DP", std::nullopt},
      {"A", std::nullopt},
      {"JBSWY3DPEHPK3PX0", std::nullopt},
      {"JBSWY3DPEHPK3PX8", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {too_long, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalize_otpauth(c.input);
    if (c.stored) {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(got->view(), *c.stored) << c.input;
      // Normalising the stored form again changes nothing.
      EXPECT_EQ(normalize_otpauth(got->view())->view(), *c.stored);
    } else {
      EXPECT_FALSE(got) << c.input;
    }
  }
}

// Padding at the end is removed from the text, while the inner '=' stays and is only skipped when
// decoding. The five remaining characters hold 25 bits: three bytes and one dropped bit.
TEST(Totp, CleanSecretKeepsInnerPaddingAndDropsLeftoverBits) {
  auto c = clean_secret("MZ=XW6===");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first.view(), "MZ=XW6");
  EXPECT_EQ(std::string(c->second.begin(), c->second.end()), "foo");
}

// Cross-check against oathtool on a few seeds when it is installed.
TEST(Totp, AgreesWithOathtool) {
  if (std::system("command -v oathtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oathtool not installed";
  const std::string_view seeds[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK"};
  const std::pair<std::string_view, std::string_view> algs[] = {{"SHA1", "sha1"}, {"SHA256", "sha256"},
                                                                {"SHA512", "sha512"}};
  // The last time is beyond a signed 32-bit value.
  const std::uint64_t times[] = {0, 59, 1700000000, 4102444800};
  for (auto seed : seeds) {
    for (auto [alg, oath_alg] : algs) {
      for (std::uint64_t t : times) {
        // Digits and step must match the URI built below. Both differ from the defaults, so a
        // parameter that was ignored would show up as a different code.
        std::string cmd = "oathtool --totp=" + std::string(oath_alg) + " -b -d 7 -s 45s -N @" + std::to_string(t) +
                          " " + std::string(seed);
        // A popen stream has to be closed with pclose; as the deleter, it also runs when an ASSERT
        // returns early.
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        ASSERT_TRUE(p);
        char buf[32] = {};
        ASSERT_NE(fgets(buf, sizeof buf, p.get()), nullptr);
        // fgets keeps the line break, which would spoil the comparison.
        std::string expected(buf);
        while (!expected.empty() && (expected.back() == '\n')) expected.pop_back();
        std::string u = "otpauth://totp/x?secret=" + std::string(seed) + "&algorithm=" + std::string(alg) +
                        "&digits=7&period=45";
        EXPECT_EQ(generate_totp(u, t)->code, expected) << cmd;
      }
    }
  }
}

}  // namespace
}  // namespace tresk::vault::totp
