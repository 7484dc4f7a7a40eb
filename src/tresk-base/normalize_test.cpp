#include "tresk/base/normalize.hpp"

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
