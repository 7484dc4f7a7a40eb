/*
 * Pins down the behaviour of the codecs and UUID functions through tables of known pairs, lists of
 * text to refuse and sweeps over byte values and lengths. Ordinary and secret decoders are mostly
 * run on the same input, so that they cannot drift apart. Refusals usually check the error's kind
 * as well as the failure. Results are asserted to hold a value before they are read, and
 * SCOPED_TRACE names the table entry that failed. The tests share no state and can run in any
 * order.
 */
#include "tresk/base/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <set>

namespace tresk::base {
namespace {

// Turns decoded bytes into a string so that they compare directly with the text tables and print
// readably on failure. The overload below does the same for secret buffers.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string str(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

// One encoding and the bytes it stands for. Both views are made from plain literals, which end at
// the first NUL, so data with a zero byte needs an explicit length and is tested elsewhere.
struct Case {
  std::string_view text;
  std::string_view bytes;
};

TEST(Base64, RoundTripsRfc4648Vectors) {
  // The lengths from zero to six cover each amount of padding twice over. The last pair is the one
  // that reaches both special characters: 0xfb 0xff splits into 62, 63 and 60, which are "+", "/"
  // and "8".
  const Case cases[] = {{"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
                        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_encode_secret(to_secret_bytes(c.bytes)).view(), c.text);
    auto plain = base64_decode(c.text);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(str(*plain), c.bytes);
    auto secret = base64_decode_secret(c.text);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(str(*secret), c.bytes);
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalPaddedForm) {
  // The entries fail at different stages. Those whose length is not a multiple of 4 stop at the
  // length test, misplaced "=" and foreign characters stop at the alphabet check, and "Zh==" and
  // "Zm9=" get as far as libsodium. In "Zh==" the "h" is 100001, whose last four bits should be
  // zero.
  const std::string_view bad[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zg===",      // padding long
      "Zm9v====",   // a whole group of padding
      "====",
      "Zh==",       // non-zero trailing bits
      "Zm9=",       // non-zero trailing bits
      "Zg==Zg==",   // padding in the middle
      "Zm 9v",      // whitespace
      "Zm9v\n",
      " Zm9v",
      "-_8=",       // URL-safe alphabet
      "Zm9v*A==",   // outside any alphabet
      "Z",
  };
  for (auto text : bad) {
    SCOPED_TRACE(text);
    auto r = base64_decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CodecError::Kind::InvalidBase64);
    // The detail after the colon differs by stage, so only the prefix is compared.
    EXPECT_TRUE(r.error().message().starts_with("invalid base64: ")) << r.error().message();
    EXPECT_FALSE(base64_decode_secret(text).has_value());
  }
}

TEST(Base64Url, UsesUrlAlphabetWithoutPadding) {
  // The last pair is the counterpart of "+/8=": the same two bytes with "-" and "_" in place of
  // "+" and "/", and no padding.
  const Case cases[] = {{"", ""}, {"Zg", "f"}, {"Zm8", "fo"}, {"Zm9v", "foo"}, {"-_8", "\xfb\xff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    auto r = base64url_decode(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(str(*r), c.bytes);
    EXPECT_EQ(str(base64url_decode_secret(c.text).value()), c.bytes);
  }
  // "Z" and "Zm9v\n" have the impossible length of 4n + 1. The others have an acceptable length,
  // so they show that padding, the standard alphabet, spare bits and spaces are refused on their
  // own account.
  for (std::string_view text : {"Zg==", "-_8=", "+/8", "Zh", "Z", "Zm9v\n", "Zm 9"}) {
    SCOPED_TRACE(text);
    auto r = base64url_decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CodecError::Kind::InvalidBase64Url);
  }
}

// libsodium's decoder sign-extends bytes of 0x80 and above, so "BD\xb2P"
// would decode as if it held "/". Every byte outside the alphabet is refused
// wherever it stands, in both variants.
TEST(Base64, RefusesEveryByteOutsideTheAlphabetAtEveryPosition) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int b = 0; b < 256; ++b) {
    // Above 127 this is negative where char is signed, which is the very case the decoder has to
    // get right.
    const char c = static_cast<char>(b);
    const bool url = alphabet.find(c) != std::string::npos || c == '-' || c == '_';
    for (std::size_t pos = 0; pos < 4; ++pos) {
      // "BDA=" is canonical padding.
      const bool standard = alphabet.find(c) != std::string::npos || c == '+' || c == '/' || (c == '=' && pos == 3);
      // Four characters with no padding are a valid length in both variants, so a refusal can come
      // only from the replaced character and not from the length. Bytes that are in the alphabet
      // are skipped, not decoded.
      std::string text = "BDAP";
      text[pos] = c;
      SCOPED_TRACE(testing::Message() << "byte " << b << " at " << pos);
      if (!standard) {
        EXPECT_FALSE(base64_decode(text).has_value());
        EXPECT_FALSE(base64_decode_secret(text).has_value());
      }
      if (!url) {
        EXPECT_FALSE(base64url_decode(text).has_value());
        EXPECT_FALSE(base64url_decode_secret(text).has_value());
      }
    }
  }
  EXPECT_FALSE(base64_decode("BD\xb2P").has_value());
  EXPECT_FALSE(base64url_decode("BD\xb2P").has_value());
  // The contrast to the two lines above: a real "/" in the same place is accepted and gives a full
  // three bytes.
  EXPECT_EQ(base64_decode("BD/P").value().size(), 3U);
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 37 leaves a remainder of 1 when divided by 3, so successive lengths (0, 37, 74 up to 222) go
  // through all three padding cases.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const std::string part = all.substr(0, len);
    EXPECT_EQ(str(base64_decode(base64_encode(part)).value()), part);
    EXPECT_EQ(str(base64url_decode(base64url_encode(part)).value()), part);
  }
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The explicit length is needed because the data begins with a NUL, which would otherwise end
  // the literal at once.
  EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_encode(std::string_view()), "");
  for (std::string_view text : {"000fabff", "000FABFF", "000fAbFf"}) {
    auto r = hex_decode(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Bytes{0x00, 0x0f, 0xab, 0xff}));
    EXPECT_EQ(str(hex_decode_secret(text).value()), std::string("\x00\x0f\xab\xff", 4));
  }
  // "0g", "zz" and "0x00" have an even length, so they get past the length test and are refused
  // for their characters. In particular, no "0x" prefix is understood.
  for (std::string_view text : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00"}) {
    SCOPED_TRACE(text);
    auto r = hex_decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CodecError::Kind::InvalidHex);
  }
}

// Sixteen bytes at a time and the rest one by one: every byte value, and
// lengths on both sides of each sixteen-byte step.
TEST(Hex, AgreesWithPrintfForEveryByteAndLength) {
  // An independent, slow encoder to compare with. `pair` holds two digits and the NUL that
  // snprintf adds.
  const auto reference = [](std::span<const std::uint8_t> data) {
    std::string out;
    char pair[3];
    for (std::uint8_t b : data) {
      std::snprintf(pair, sizeof pair, "%02x", b);
      out += pair;
    }
    return out;
  };
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(hex_encode(all), reference(all));
  // Up to 50 bytes gives zero to three full blocks of sixteen, with every possible remainder from
  // 0 to 15 handled singly.
  for (std::size_t len = 0; len <= 50; ++len) {
    Bytes data;
    // Mixing in the length changes the contents from one round to the next, so a digit left in the
    // wrong place is unlikely to match by chance.
    for (std::size_t i = 0; i < len; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + len * 11 + 0x90));
    EXPECT_EQ(hex_encode(data), reference(data)) << len;
    // One "#" on either side of the output space: if hex_encode_to wrote a character too many, or
    // a closing NUL, the last one would be lost. Starting at offset 1 also makes the destination
    // unaligned.
    std::string into(len * 2 + 2, '#');
    hex_encode_to(data, into.data() + 1);
    EXPECT_EQ(into, "#" + reference(data) + "#") << len;
  }
}

TEST(Base32, RoundTripsRfc4648Vectors) {
  // One to five bytes give 2, 4, 5, 7 and 8 characters of data, which are all the group fillings
  // the strict decoder allows. Six bytes add a full group followed by a partial one.
  const Case cases[] = {{"", ""},
                        {"MY======", "f"},
                        {"MZXQ====", "fo"},
                        {"MZXW6===", "foo"},
                        {"MZXW6YQ=", "foob"},
                        {"MZXW6YTB", "fooba"},
                        {"MZXW6YTBOI======", "foobar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                                    c.bytes.size());
    EXPECT_EQ(base32_encode(data), c.text);
    std::string unpadded(c.text);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // Dropping the padding must change nothing else, so the expected text is the padded one with
    // its "=" removed.
    EXPECT_EQ(base32_encode(data, false), unpadded);
    auto r = base32_decode(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(str(*r), c.bytes);
  }
}

TEST(Base32, StrictDecoderRefusesNonCanonicalText) {
  // Among these, "MZ======" fails only for its spare bits (01 left over), "my======" only for its
  // case, and "MZXW6YTB========" only for the extra group of padding. "MZXW6YTBOI" is correct data
  // without its padding, which the lenient decoder accepts.
  for (std::string_view text : {"MY", "MY=====", "my======", "MZ======", "MZX=====", "M=======", "========",
                                "MZXW6YTB========", "MZ=XW6==", "MZXW1===", "MZXW 6==", "MZXW6YTBOI"}) {
    SCOPED_TRACE(text);
    auto r = base32_decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CodecError::Kind::InvalidBase32);
  }
}

TEST(Base32, LenientDecoderReadsTypedTotpSeeds) {
  // The number of whole bytes is the number of characters times 5, divided by 8 and rounded down:
  // "MZXW6YTBO" has 45 bits and gives 5 bytes, "M" has 5 and gives none, and the 32-character seed
  // gives exactly 20.
  const Case ok[] = {
      {"MZXW6YTBOI", "foobar"},
      {"mzxw6ytboi======", "foobar"},
      {"MzXw6YtBoI", "foobar"},
      {"M=Z=X=W=6===", "foo"},  // "=" is skipped wherever it stands
      {"MZ", "f"},              // leftover bits dropped unchecked
      {"MZXW6YTBO", "fooba"},
      {"M", ""},                // no whole byte
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "12345678901234567890"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto r = base32_decode_lenient(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(str(*r), c.bytes);
  }
  // Separators are the seed cleaner's job; here they are outside the alphabet.
  for (std::string_view text : {"MZ XW", "MZ-XW", "MZ_XW", "MZ1", "MZ8", "MZ0", "MZ9", "MZ?"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base32_decode_lenient(text).has_value());
  }
}

TEST(Percent, EncodesAllButUnreservedAndRoundTrips) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // The two bytes of the accented letter become two escapes, and "%" and "+" are escaped too, so
  // the result decodes back without ambiguity.
  EXPECT_EQ(percent_encode("a b&c=d/\xc3\xa9?#%+"), "a%20b%26c%3Dd%2F%C3%A9%3F%23%25%2B");
  EXPECT_EQ(percent_encode(std::string_view("\x00\xff", 2)), "%00%FF");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(percent_decode(percent_encode(all)).value(), all);
}

TEST(Percent, DecodesEitherCaseAndRefusesBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%2fb%2Fc").value(), "a/b/c");
  EXPECT_EQ(percent_decode("a+b").value(), "a+b");  // not form decoding
  // The three escapes stand for "%", "2" and "5". Together they look like a new escape, which must
  // be left alone.
  EXPECT_EQ(percent_decode("%25%32%35").value(), "%25");  // decoded once only
  // Covers a "%" with none or one of its digits left before the end, and a bad character in the
  // first, the second or both places.
  for (std::string_view text : {"%", "%2", "abc%", "%zz", "%g0", "%0g", "% 20"}) {
    SCOPED_TRACE(text);
    auto r = percent_decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CodecError::Kind::InvalidPercent);
  }
}

TEST(Uuid, NewIdsAreDistinctCanonicalVersion4) {
  // A set drops duplicates, so its final size equals the number of ids drawn only if no two were
  // the same.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Made from drawn bytes: the version and variant bits are forced whatever
// the bytes, and every other bit is the bytes' own, in order.
TEST(Uuid, MadeFromGivenBytesKeepsThemAndSetsTheVersion) {
  // Hides the Case above within this test, since the input here is an array of exactly sixteen
  // bytes.
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string_view id;
  };
  // In the first entry only 06 and 08 change, to 46 and 88. All ones shows which bits are cleared
  // (4f, bf), and all zeros shows which are set (40, 80).
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{}, "00000000-0000-4000-8000-000000000000"},
  };
  for (const Case& c : cases) {
    const std::string id = uuid_v4_from(c.bytes);
    EXPECT_EQ(id, c.id);
    EXPECT_TRUE(is_uuid_v4(id)) << id;
  }
}

TEST(Uuid, RecognisesOnlyTheHyphenatedLowerCaseForm) {
  EXPECT_TRUE(is_uuid("123e4567-e89b-12d3-a456-426614174000"));
  // A well-formed UUID of another version passes is_uuid and fails only the stricter test, so the
  // two functions are told apart here.
  EXPECT_FALSE(is_uuid_v4("123e4567-e89b-12d3-a456-426614174000"));  // version 1
  EXPECT_TRUE(is_uuid_v4("9f1c2a3b-4d5e-4f60-8a7b-0c1d2e3f4a5b"));
  EXPECT_FALSE(is_uuid_v4("9f1c2a3b-4d5e-4f60-ca7b-0c1d2e3f4a5b"));  // variant
  // Each differs from a valid id in one respect: empty, upper case, no hyphens, braces, one digit
  // short, an underscore for a hyphen, and a "g" among the digits.
  for (std::string_view text : {"", "9F1C2A3B-4D5E-4F60-8A7B-0C1D2E3F4A5B", "9f1c2a3b4d5e4f608a7b0c1d2e3f4a5b",
                                "{9f1c2a3b-4d5e-4f60-8a7b-0c1d2e3f4a5b}", "9f1c2a3b-4d5e-4f60-8a7b-0c1d2e3f4a5",
                                "9f1c2a3b-4d5e-4f60-8a7b_0c1d2e3f4a5b", "9f1c2a3g-4d5e-4f60-8a7b-0c1d2e3f4a5b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_uuid(text));
  }
}

}  // namespace
}  // namespace tresk::base
