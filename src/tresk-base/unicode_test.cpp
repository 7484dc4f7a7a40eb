#include "tresk/base/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <functional>

namespace tresk::base::unicode {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\r\v\f abc", "abc"},
      {"\u00a0\u2003abc\u3000\u2029", "abc"},  // no-break, em, ideographic space, paragraph separator
      {"\u0085abc\u0085", "abc"},              // NEL
      {"a b", "a b"},
      {"\u200babc\u200b", "\u200babc\u200b"},  // zero-width space is not White_Space
      {"\ufeffabc", "\ufeffabc"},
      {"   ", ""},
      {"", ""},
      {" \xff ", "\xff"},  // ill-formed bytes are kept
      // One end plain ASCII, the other white space beyond ASCII or a control.
      {"abc\u00a0", "abc"},
      {"\u2003abc", "abc"},
      {"abc\v", "abc"},
      {"\fabc", "abc"},
      {"a\u3000b", "a\u3000b"},
      {"x\x1f", "x\x1f"},  // the unit separator is not White_Space
      {"\x1cx", "\x1cx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  }
}

TEST(ToLower, UsesTheFullRootLocaleMapping) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\u0130", "i\u0307"},              // İ becomes two code points
      {"I", "i"},                         // no Turkish tailoring
      {"\u00df", "\u00df"},               // ß is already lower case
      {"\u1e9e", "\u00df"},               // capital sharp s
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},  // final sigma
      {"\u01c4", "\u01c6"},               // Ǆ
      {"\u0416\u0401", "\u0436\u0451"},   // Cyrillic
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  }
  EXPECT_EQ(scalar_count(to_lower("\u0130")), 2u);
}

// ICU's own full lower-case mapping with the root locale: what to_lower
// must give for every text.
std::string icu_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string utf8_of(char32_t c) {
  icu::UnicodeString u(static_cast<UChar32>(c));
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Every scalar value, in texts of a few thousand: `segment` makes what
// one scalar puts in the text. On a difference the first scalar whose
// text differs is named.
void expect_like_icu_for_every_scalar(const std::function<std::string(char32_t)>& segment) {
  constexpr char32_t kBatch = 4096;
  for (char32_t first = 0; first <= 0x10FFFF; first += kBatch) {
    std::string text;
    for (char32_t c = first; c < first + kBatch && c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      text += segment(c);
    }
    if (to_lower(text) == icu_lower(text)) continue;
    for (char32_t c = first; c < first + kBatch && c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string one = segment(c);
      ASSERT_EQ(to_lower(one), icu_lower(one)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
    FAIL() << "the batch from U+" << std::hex << static_cast<std::uint32_t>(first) << " differs only as a whole";
  }
}

TEST(ToLower, MatchesIcuForEveryScalarAlone) {
  expect_like_icu_for_every_scalar([](char32_t c) { return utf8_of(c); });
}

// A capital sigma's form depends on the characters around it: a cased one
// before (case-ignorable ones between are passed over) and none after.
// Each scalar is tried in every place of that test, a space (neither cased
// nor case-ignorable) ending each segment.
TEST(ToLower, FinalSigmaMatchesIcuBesideEveryScalar) {
  const std::string sigma = "\u03a3";
  const std::function<std::string(char32_t)> contexts[] = {
      [&](char32_t c) { return utf8_of(c) + sigma + " "; },        // c alone before
      [&](char32_t c) { return "A" + utf8_of(c) + sigma + " "; },  // c between a cased letter and sigma
      [&](char32_t c) { return "A" + sigma + utf8_of(c) + " "; },  // c alone after
      [&](char32_t c) { return "A" + sigma + utf8_of(c) + "b "; },  // c between sigma and a cased letter
  };
  for (const auto& segment : contexts) expect_like_icu_for_every_scalar(segment);
}

TEST(ToLower, MatchesIcuOnIllFormedAndMixedTexts) {
  const std::string_view cases[] = {
      "\xff",
      "A\xc3",                  // cut short
      "\xe2\x82" "A\xce\xa3",  // a subpart, then a letter and sigma
      "\xce\xa3\xff",          // sigma before an ill-formed byte
      "\xce\x91\xed\xa0\x80\xce\xa3",  // an encoded surrogate between alpha and sigma
      "\xf4\x90\x80\x80Z",    // beyond U+10FFFF
      "\xc0\xaf\xe0\x80\xaf",  // overlong forms
      "ABC\u00c9\u0130\u03a3\u03a3 \u03a3.\u03a3'\u03a3",
      "\u03a3\u0301\u03a3\u0345",  // combining marks after sigma
      "\u1f88\u1fbc\u2126\u212a\u212b",  // title-case Greek and compatibility letters
      "\U00010400\U0001e900",   // Deseret and Adlam capitals
  };
  for (std::string_view text : cases) EXPECT_EQ(to_lower(text), icu_lower(text)) << text;
}

TEST(Properties, AlphabeticNumericWhiteSpace) {
  for (char32_t c : {U'a', U'Z', U'\u00e9', U'\u0436', U'\u4e2d', U'\u216b'}) EXPECT_TRUE(is_alphabetic(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'1', U'-', U' ', U'_', U'\u00bd'}) EXPECT_FALSE(is_alphabetic(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'0', U'9', U'\u0663', U'\u216b', U'\u00bd', U'\u2460'}) EXPECT_TRUE(is_numeric(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U'-', U'\u4e2d'}) EXPECT_FALSE(is_numeric(c)) << static_cast<std::uint32_t>(c);
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));
  EXPECT_FALSE(is_alphanumeric(U'.'));
  for (char32_t c : {U' ', U'\t', U'\u00a0', U'\u1680', U'\u2028', U'\u3000'}) EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'\u200b', U'\ufeff', U'a'}) EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  // Bidi overrides and isolates, zero-width space and joiners, the BOM, the
  // soft hyphen; not the line separator, a control or a combining mark.
  for (char32_t c : {U'\u202e', U'\u2066', U'\u200b', U'\u200d', U'\ufeff', U'\u00ad', U'\U000e0001'})
    EXPECT_TRUE(is_format(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U' ', U'\u2028', U'\u0007', U'\u0301'}) EXPECT_FALSE(is_format(c)) << static_cast<std::uint32_t>(c);
}

TEST(Utf8, CountsAndValidates) {
  EXPECT_EQ(scalar_count("a\u00e9\u4e2d\U0001F600"), 4u);
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_TRUE(is_valid_utf8("a\u00e9\u4e2d\U0001F600"));
  EXPECT_TRUE(is_valid_utf8(std::string_view("\0", 1)));
  // A bad sequence at every place of a longer ASCII text, also inside and at
  // the end of an eight-byte run.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\xc3';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text.insert(at + 1, 1, '\xa9');
    EXPECT_TRUE(is_valid_utf8(text)) << at;
  }
  for (std::string_view bad : {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff",
                               "\xf0\x9f\x98", "a\xc3"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

// The plain-ASCII shortcut looks at short texts and at the ends of long ones
// through overlapping loads: one high byte must be seen wherever it stands.
TEST(Utf8, AHighByteIsSeenAtEveryPlaceOfEveryLength) {
  for (std::size_t len = 0; len <= 24; ++len) {
    const std::string plain(len, 'a');
    EXPECT_TRUE(is_ascii(plain)) << len;
    EXPECT_TRUE(is_valid_utf8(plain)) << len;
    for (std::size_t at = 0; at < len; ++at) {
      std::string text = plain;
      text[at] = '\x80';
      EXPECT_FALSE(is_ascii(text)) << len << " " << at;
      EXPECT_FALSE(is_valid_utf8(text)) << len << " " << at;
      text[at] = '\x7f';
      EXPECT_TRUE(is_ascii(text)) << len << " " << at;
    }
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string out;
  } cases[] = {
      // The Unicode standard's own example (chapter 3, U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + repeat_fffd(3) + "b" + repeat_fffd(1) + "c" + repeat_fffd(2) + "d"},
      // Non-shortest forms: every byte on its own.
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", repeat_fffd(8) + "A"},
      // Surrogates and code points past U+10FFFF.
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", repeat_fffd(8) + "A"},
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", repeat_fffd(5) + "A" + repeat_fffd(2) + "B"},
      // Truncated sequences: one replacement for the whole prefix.
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat_fffd(4) + "A"},
      {"\xF0\x9F\x98", repeat_fffd(1)},
      {"\xE2\x82", repeat_fffd(1)},
      {"\xF8\x88\x80\x80\x80", repeat_fffd(5)},
      // Valid text passes unchanged.
      {"a\u00e9\u4e2d\U0001F600\u20ac", "a\u00e9\u4e2d\U0001F600\u20ac"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string got = decode_utf8_lossy(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(is_valid_utf8(got));
  }
  EXPECT_EQ(scalar_count("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"), 10u);
}

TEST(Truncate, CutsOnCharacterBoundaries) {
  const std::string_view text = "a\u00e9\u4e2d\U0001F600";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(truncate_scalars(text, 0), "");
  EXPECT_EQ(truncate_scalars(text, 2), "a\u00e9");
  EXPECT_EQ(truncate_scalars(text, 4), text);
  EXPECT_EQ(truncate_scalars(text, 100), text);
  EXPECT_EQ(truncate_bytes(text, 0), "");
  EXPECT_EQ(truncate_bytes(text, 2), "a");
  EXPECT_EQ(truncate_bytes(text, 3), "a\u00e9");
  EXPECT_EQ(truncate_bytes(text, 5), "a\u00e9");
  EXPECT_EQ(truncate_bytes(text, 6), "a\u00e9\u4e2d");
  EXPECT_EQ(truncate_bytes(text, 9), "a\u00e9\u4e2d");
  EXPECT_EQ(truncate_bytes(text, 10), text);
  // A 5000-character text keeps its first 4096 characters.
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "\u00e9";
  EXPECT_EQ(scalar_count(truncate_scalars(long_text, 4096)), 4096u);
  EXPECT_EQ(truncate_scalars(long_text, 4096).size(), 8192u);
}

TEST(ForEachScalar, ReportsReplacementForIllFormedBytes) {
  std::u32string seen;
  std::vector<std::size_t> lengths;
  for_each_scalar("a\xE2\x82\xAC\xE2\x82!", [&](char32_t c, std::string_view raw) {
    seen.push_back(c);
    lengths.push_back(raw.size());
  });
  EXPECT_EQ(seen, U"a\u20ac\ufffd!");
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 3, 2, 1}));
}

}  // namespace
}  // namespace tresk::base::unicode
