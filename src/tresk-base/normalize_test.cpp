#include "tresk/base/normalize.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

TEST(Normalize, TrimAndLowerFollowUnicode) {
  struct Case {
    std::string_view in;
    std::string_view trimmed;
    std::string_view trim_lower;
  };
  const Case cases[] = {
      {"  Hello\t\n", "Hello", "hello"},
      {"\xc2\xa0\xe2\x80\x83X\xe3\x80\x80", "X", "x"},  // no-break, em and ideographic spaces
      {"\xe2\x80\x8bX", "\xe2\x80\x8bX", "\xe2\x80\x8bx"},  // zero-width space is not White_Space
      {" \xc4\xb0stanbul ", "\xc4\xb0stanbul", "i\xcc\x87stanbul"},
      {"ODYSSEY \xce\x9f\xce\xa3", "ODYSSEY \xce\x9f\xce\xa3", "odyssey \xce\xbf\xcf\x82"},  // final sigma
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim_lower(c.in), c.trim_lower) << c.in;
  }
  EXPECT_EQ(lowercased(" A "), " a ");
}

// ASCII text counts a character a byte whatever its length, and a single
// byte at or above 0x80 anywhere (at either end, or inside a word the ASCII
// scan reads whole) sends the text to the full count: wide and combining
// characters count one per scalar, each ill-formed fragment counts once.
TEST(Normalize, CharCountTakesAsciiWholeAndCountsTheRestByScalar) {
  const std::string ascii = "abcdefghijklmnopqrstu";
  for (std::size_t n = 0; n <= ascii.size(); ++n) {
    EXPECT_EQ(char_count(std::string_view(ascii).substr(0, n)), n) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string one_high(ascii.substr(0, n));
      one_high[at] = '\x80';  // a lone continuation byte: one fragment
      EXPECT_EQ(char_count(one_high), n) << n << " " << at;
      std::string two_bytes(ascii.substr(0, n));
      two_bytes.replace(at, 1, "\xc3\xa9");
      EXPECT_EQ(char_count(two_bytes), n) << n << " " << at;
    }
  }
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"\xe4\xb8\xad\xe6\x96\x87", 2},              // wide: two CJK characters
      {"e\xcc\x81", 2},                              // e and a combining acute accent
      {"\xf0\x9f\x94\x91 key", 5},                  // a four-byte scalar
      {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3", 3},  // fullwidth letters
      {"abc\xc3", 4},                                 // cut short at the end
      {"\xe2\x80", 1},                                // a cut three-byte sequence is one fragment
      {"\xc0\xaf", 2},                                // overlong: two fragments
      {"\xed\xa0\x80", 3},                            // a surrogate: three fragments
      {"\xff\xfe", 2},
      {"abcdefgh\xf4\x90\x80\x80", 12},               // above U+10FFFF, after a whole word
  };
  for (const Case& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.text;
}

TEST(Normalize, CountsScalarsAndFoldsAsciiOnly) {
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xc3\xa9\xf0\x9f\x94\x91"), 2u);
  EXPECT_TRUE(ascii_iequals("AWS", "aws"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("aws", "aws "));
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // É vs é
}

}  // namespace
}  // namespace tresk::base
