/*
 * Checks the word list's shape, then the two ways a code is handled: drawn by generate_code and
 * read back by canonicalize. The list test comes first because the others lean on it: binary
 * search needs the sorted order, and unique words are what give each draw its full range.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tresk/sync/diceware.hpp"

namespace tresk::sync::diceware {
namespace {

TEST(Diceware, ListIsSortedDistinctShortLowerCase) {
  const auto& words = word_list();
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), kListSize);
  // Lower case without hyphens or other marks is what lets canonicalize split on separators and
  // match after lowering.
  for (auto w : words) {
    EXPECT_GE(w.size(), 3u) << w;
    EXPECT_LE(w.size(), 8u) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
  }
}

// A drawn code joined by single spaces must already be in canonical form, so canonicalize has to
// return it unchanged.
TEST(Diceware, GeneratedCodesAreSixListWordsThatCanonicalize) {
  std::set<std::string> seen;
  for (int round = 0; round < 50; ++round) {
    auto code = generate_code();
    ASSERT_EQ(code.size(), kWordCount);
    std::string joined;
    for (const auto& w : code) {
      EXPECT_TRUE(std::binary_search(word_list().begin(), word_list().end(), w.view())) << w.view();
      if (!joined.empty()) joined += ' ';
      joined += w.view();
    }
    auto canonical = canonicalize(joined);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(canonical->view(), joined);
    seen.insert(joined);
  }
  // 48 bits per code: fifty draws never repeat unless the source is broken.
  EXPECT_EQ(seen.size(), 50u);
}

// One code typed five ways. The last mixes runs of separators, a tab, a newline and spaces at both
// ends.
TEST(Diceware, CanonicalizeAcceptsCaseAndSeparators) {
  const std::string_view want = "apple river tiger lemon quartz bloom";
  for (std::string_view typed : {"apple river tiger lemon quartz bloom", "APPLE River tIgEr LEMON quartz BLOOM",
                                 "apple,river,tiger,lemon,quartz,bloom", "apple-river-tiger-lemon-quartz-bloom",
                                 "  apple, river -tiger\tlemon\n quartz--bloom  "}) {
    auto got = canonicalize(typed);
    ASSERT_TRUE(got) << typed;
    EXPECT_EQ(got->view(), want) << typed;
  }
}

// Separators alone count as no words. "RIVERS" is reported in lower case, and "bloom_" stays whole
// because an underscore is not a separator.
TEST(Diceware, CanonicalizeRefusesWrongCountsAndUnknownWords) {
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"apple river tiger lemon quartz", "expected 6 words, got 5"},
      {"apple river tiger lemon quartz bloom bloom", "expected 6 words, got 7"},
      {"", "expected 6 words, got 0"},
      {" , - ", "expected 6 words, got 0"},
      {"apple river tiger lemon quartz blossom", "unknown word: blossom"},
      {"apple RIVERS tiger lemon quartz bloom", "unknown word: rivers"},
      {"apple river tiger lemon quartz bloom_", "unknown word: bloom_"},
  };
  for (const auto& [typed, message] : cases) {
    auto got = canonicalize(typed);
    ASSERT_FALSE(got) << typed;
    EXPECT_EQ(got.error().message(), message) << typed;
  }
}

}  // namespace
}  // namespace tresk::sync::diceware
