/*
 * Checks the placeholder scanner, the substitution and the key split, then the env file parser.
 * Most tests are tables of input and expected result, with the input printed when a row fails. The
 * collect and pairs helpers turn the tested functions' output into plain containers that can be
 * compared whole.
 */
#include "tresk/exec/placeholders.hpp"

#include <gtest/gtest.h>

#include "tresk/exec/env_file.hpp"

namespace tresk::exec {
namespace {

PlaceholderSet collect(std::string_view text) {
  PlaceholderSet keys;
  collect_placeholders(text, keys);
  return keys;
}

TEST(Placeholders, WhatIsCollected) {
  // One key exactly at the length limit and one a byte over it.
  const std::string k128(128, 'K'), k129(129, 'K');
  const struct {
    std::string text;
    PlaceholderSet keys;
  } cases[] = {
      {"{{API_KEY}}", {"API_KEY"}},
      {"--token={{DB.password}}!", {"DB.password"}},
      {"{{1PASS}}", {"1PASS"}},
      {"x{{A}}y{{A}}z{{B}}", {"A", "B"}},
      {"{{A}}}", {"A"}},
      {"{{" + k128 + "}}", {k128}},
      {"{{" + k129 + "}}", {}},
      {"{{ API_KEY }}", {}},
      {"{{A.B.C}}", {}},
      {"{{.x}}", {}},
      {"{{x.}}", {}},
      {"{{}}", {}},
      {"{{A-B}}", {}},
      {"{{A", {}},
      // The span up to the first "}}" is skipped even when rejected.
      {"{{{A}}", {}},
      // A "{{" closes at the first "}}": one inside it is part of a rejected key.
      {"{{x {{B}}", {}},
      {"{{ {{B}}", {}},
      {"{{\xc3\xa9}} {{OK}}", {"OK"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(c.text), c.keys) << c.text;
}

TEST(Placeholders, Substitution) {
  ResolvedMap map;
  map.emplace("A", base::SecretString(std::string_view("va")));
  map.emplace("DB.password", base::SecretString(std::string_view("pw")));
  map.emplace("LOOP", base::SecretString(std::string_view("{{A}}")));
  const struct {
    std::string text, out;
  } cases[] = {
      {"x{{A}}y{{A}}", "xvayva"},
      {"{{A}}}", "va}"},
      {"{{{A}}", "{va"},
      {"{{OTHER}} {{A", "{{OTHER}} {{A"},
      {"p={{DB.password}}", "p=pw"},
      {"{{LOOP}}", "{{A}}"},  // an inserted value is not expanded again
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute(c.text, map).view(), c.out) << c.text;
  // An empty map takes the early return, which copies the text through unchanged.
  EXPECT_EQ(substitute("{{A}}", {}).view(), "{{A}}");
}

TEST(Placeholders, KeysSplitAtTheFirstDot) {
  EXPECT_EQ(split_key("DB.password").name, "DB");
  EXPECT_EQ(split_key("DB.password").field, "password");
  // A key without a dot gives an empty field, which the resolver reads as no field at all.
  EXPECT_EQ(split_key("API").field, "");
}

// A parse failure is recorded but does not stop the test; the caller then compares against an
// empty list.
std::vector<std::pair<std::string, std::string>> pairs(std::string_view text) {
  auto entries = parse_env_text(text);
  EXPECT_TRUE(entries) << entries.error();
  std::vector<std::pair<std::string, std::string>> out;
  if (entries) {
    for (const auto& e : *entries) out.emplace_back(e.key, std::string(e.value.view()));
  }
  return out;
}

TEST(EnvFile, Forms) {
  using P = std::vector<std::pair<std::string, std::string>>;
  // Only a matching pair of double quotes is stripped: single quotes and a lone double quote stay
  // in the value. The split is at the first '=', so D keeps "a=b", and a repeated A gives two
  // entries in file order.
  EXPECT_EQ(pairs("A=1\n\n  # note\nB = \"bar baz\" \r\nC='x'\nD=a=b\nE=\nF=\"\nG=\"\"\nA=2"),
            (P{{"A", "1"}, {"B", "bar baz"}, {"C", "'x'"}, {"D", "a=b"}, {"E", ""}, {"F", "\""}, {"G", ""},
               {"A", "2"}}));
  EXPECT_EQ(pairs("A=1\r\nB=2\r\n"), pairs("A=1\nB=2\n"));
  // The value holds a backslash and an 'n', which stay two characters, and the placeholder is left
  // for later substitution.
  EXPECT_EQ(pairs("V=\\n{{TOKEN}}"), (P{{"V", "\\n{{TOKEN}}"}}));
  EXPECT_EQ(pairs(""), P{});
}

TEST(EnvFile, ErrorsNameTheLineNeverItsText) {
  // Blank and comment lines count, so the bad line in the first row is number 4.
  const struct {
    std::string text, error;
  } cases[] = {
      {"A=1\n\n# c\nsk-live-SECRET\n", "line 4 is not KEY=VALUE"},
      {"=x", "line 1: invalid env var name"},
      {"1FOO=x", "line 1: invalid env var name"},
      {"export FOO=sk-live-SECRET", "line 1: invalid env var name"},
      {"A=1\r\nB-C=sk-live-SECRET\r\n", "line 2: invalid env var name"},
  };
  for (const auto& c : cases) {
    auto entries = parse_env_text(c.text);
    // Has to stop the test, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error(), c.error);
    EXPECT_EQ(entries.error().find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace tresk::exec
