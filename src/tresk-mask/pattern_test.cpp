#include "tresk/mask/pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tresk/mask/matcher.hpp"

namespace tresk::mask {
namespace {

std::vector<std::string> forms_of(std::string_view value) {
  std::vector<std::string> out;
  for (const auto& p : variants_for("X", value)) {
    EXPECT_EQ(p.name, "X");
    out.emplace_back(base::as_view(p.bytes));
  }
  return out;
}

bool has_form(std::string_view value, std::string_view form) {
  const auto forms = forms_of(value);
  return std::find(forms.begin(), forms.end(), form) != forms.end();
}

TEST(VariantsFor, WorkedExamples) {
  EXPECT_EQ(forms_of("abc"),
            (std::vector<std::string>{"%61%62%63", "616263", "MFRGG", "MFRGG===", "YWJj", "abc", "mfrgg", "mfrgg==="}));
  EXPECT_EQ(forms_of("x"), (std::vector<std::string>{"PA======", "eA==", "pa======", "x"}));
  EXPECT_TRUE(forms_of("").empty());
}

TEST(VariantsFor, SortedAndDistinct) {
  const auto forms = forms_of("p@ss/wörd+1 \"q\"\n<tag>&");
  EXPECT_TRUE(std::is_sorted(forms.begin(), forms.end()));
  EXPECT_EQ(std::adjacent_find(forms.begin(), forms.end()), forms.end());
  for (const auto& f : forms) EXPECT_GE(f.size(), 4u) << f;
}

// Every form a value may take in output, each masked inside a line of text.
struct FormCase {
  const char* what;
  std::string value;
  std::string shown;
};

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, MaskedInContext) {
  const auto& c = GetParam();
  EXPECT_TRUE(has_form(c.value, c.shown)) << c.what << ": " << c.shown;
  auto matcher = Matcher::build(variants_for("K", c.value));
  ASSERT_TRUE(matcher);
  const std::string text = "before " + c.shown + " after";
  EXPECT_EQ(matcher->scrub(text), "before [REDACTED:K] after") << c.what;
}

const std::string kToken = "tok3n/Value+z";  // 13 bytes: not a multiple of 3
const std::string kLong77(77, 'q');

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
const std::string kLong77Base64 = repeat("cXFx", 25) + "cXE=";

std::string wrap(const std::string& s, std::size_t width, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += width) {
    if (i != 0) out += sep;
    out += s.substr(i, width);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    All, Forms,
    ::testing::Values(
        FormCase{"raw", kToken, kToken}, FormCase{"lower case", kToken, "tok3n/value+z"},
        FormCase{"upper case", kToken, "TOK3N/VALUE+Z"},
        FormCase{"base64 padded", kToken, "dG9rM24vVmFsdWUreg=="},
        FormCase{"base64 unpadded", kToken, "dG9rM24vVmFsdWUreg"},
        FormCase{"base64url padded", "\xfb\xff\xfe", "-__-"}, FormCase{"base64url unpadded", "\xfb\xff\xbf\xfe", "-_-__g"},
        FormCase{"base64 with JSON's \\/", "\xff\xff\xff", "\\/\\/\\/\\/"},
        // base64("user:" + token): the token starts 5 bytes in (offset 2).
        FormCase{"inner base64, offset 0", kToken, "dG9rM24vVmFsdWUre"},
        FormCase{"inner base64, offset 1", kToken, "RvazNuL1ZhbHVlK3"},
        FormCase{"inner base64, offset 2", kToken, "0b2szbi9WYWx1ZSt6"},
        FormCase{"percent every byte, upper", "a b", "%61%20%62"},
        FormCase{"percent every byte, lower", "a\xff" "b", "%61%ff%62"},
        FormCase{"percent unreserved kept, upper", kToken, "tok3n%2FValue%2Bz"},
        FormCase{"percent unreserved kept, lower", kToken, "tok3n%2fValue%2bz"},
        FormCase{"form encoding", "my secret~x", "my+secret~x"},
        FormCase{"form encoding, WHATWG", "my secret~x*", "my+secret%7Ex*"},
        FormCase{"encodeURIComponent", "it's(ok)!", "it's(ok)!"},
        FormCase{"encodeURIComponent keeps ' but not /", "a'b/c", "a'b%2Fc"},
        FormCase{"JSON minimal", "a\"b\\c\n\t", "a\\\"b\\\\c\\n\\t"},
        FormCase{"JSON control as \\u00xx", "ab\x01" "cd", "ab\\u0001cd"},
        FormCase{"JSON control, upper hex", "ab\x1f" "cd", "ab\\u001Fcd"},
        FormCase{"JSON all controls long", "ab\ncd", "ab\\u000acd"},
        FormCase{"JSON escaped slash", "ab/cd", "ab\\/cd"},
        FormCase{"JSON HTML-safe (Go)", "a<b>&c", "a\\u003cb\\u003e\\u0026c"},
        FormCase{"JSON .NET", "a+b'c", "a\\u002Bb\\u0027c"},
        FormCase{"JSON non-ASCII raw", "p\xc3\xa4ss", "p\xc3\xa4ss"},
        FormCase{"JSON non-ASCII lower \\u", "p\xc3\xa4ss", "p\\u00e4ss"},
        FormCase{"JSON non-ASCII upper \\u", "p\xc3\xa4ss", "p\\u00E4ss"},
        FormCase{"JSON astral as surrogates", "k\xf0\x9f\x94\x91y", "k\\ud83d\\udd11y"},
        FormCase{"JSON invalid UTF-8 as U+FFFD", "ab\xff" "cd", "ab\\ufffdcd"},
        FormCase{"JSON slash and \\u (PHP)", "\xc3\xa4/x", "\\u00e4\\/x"},
        FormCase{"hex lower", "key!", "6b657921"}, FormCase{"hex upper", "\xab\xcd", "ABCD"},
        FormCase{"base32 upper padded", "key!", "NNSXSII="}, FormCase{"base32 lower unpadded", "key!", "nnsxsii"},
        FormCase{"base64 in 76-column lines", kLong77, wrap(kLong77Base64, 76, "\n")},
        FormCase{"base64 in 64-column CRLF lines", kLong77, wrap(kLong77Base64, 64, "\r\n")},
        FormCase{"base64 lines in a JSON string", kLong77, wrap(kLong77Base64, 64, "\\n")},
        FormCase{"raw in 76-byte lines", kLong77, std::string(76, 'q') + "\nq"},
        FormCase{"raw in 64-byte CRLF lines", kLong77, std::string(64, 'q') + "\r\n" + std::string(13, 'q')}));

TEST(VariantsFor, TokenInsideBasicAuthHeader) {
  auto matcher = Matcher::build(variants_for("TOKEN", kToken));
  ASSERT_TRUE(matcher);
  // What curl -v prints for -u user:<token>, and with the token first.
  EXPECT_EQ(matcher->scrub("> Authorization: Basic dXNlcjp0b2szbi9WYWx1ZSt6QHg=\r\n"),
            "> Authorization: Basic dXNlcjp[REDACTED:TOKEN]QHg=\r\n");
  EXPECT_EQ(matcher->scrub("Basic dG9rM24vVmFsdWUrejp4"), "Basic [REDACTED:TOKEN]jp4");
}

TEST(VariantsFor, WrappingDependsOnLength) {
  const std::string v65(65, 'a');
  EXPECT_TRUE(has_form(v65, std::string(64, 'a') + "\na"));
  EXPECT_FALSE(has_form(v65, std::string(76, 'a') + "\na"));
  const std::string v81(81, 'a');
  EXPECT_TRUE(has_form(v81, std::string(80, 'a') + "\na"));
  // A value with a line feed is never wrapped raw.
  const std::string with_newline = std::string(70, 'a') + "\n" + std::string(10, 'b');
  for (const auto& f : forms_of(with_newline)) {
    EXPECT_FALSE(f.starts_with(std::string(64, 'a') + "\n")) << f;
  }
  // Base64 wraps by the length of its own text: 48 bytes give exactly 64.
  for (const auto& f : forms_of(std::string(48, 'z'))) EXPECT_EQ(f.find('\n'), std::string::npos);
  EXPECT_TRUE(std::ranges::any_of(forms_of(std::string(49, 'z')),
                                  [](const std::string& f) { return f.find('\n') == 64; }));
}

TEST(VariantsFor, AsciiEscapesOnlyForNonAscii) {
  for (const auto& f : forms_of("plain-ascii")) EXPECT_EQ(f.find("\\u"), std::string::npos) << f;
  EXPECT_TRUE(has_form("caf\xc3\xa9", "caf\xc3\xa9"));
  EXPECT_TRUE(has_form("caf\xc3\xa9", "caf\\u00e9"));
}

}  // namespace
}  // namespace tresk::mask
