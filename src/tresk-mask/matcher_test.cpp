#include "tresk/mask/matcher.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/naive_scrub.hpp"
#include "tresk/mask/stream.hpp"

namespace tresk::mask {
namespace {

Pattern pat(std::string name, std::string_view bytes) { return Pattern{std::move(name), base::to_secret_bytes(bytes)}; }

std::string scrubbed(std::string_view text, const std::vector<Pattern>& patterns) {
  auto out = scrub(text, patterns);
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

TEST(Scrub, NoPatternsCopiesTheText) {
  const std::string text("any \0 bytes \xff", 13);
  EXPECT_EQ(scrubbed(text, {}), text);
  EXPECT_EQ(scrubbed(text, {pat("E", "")}), text);
  EXPECT_EQ(scrubbed("", {pat("A", "a")}), "");
  auto empty = Matcher::build({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

struct OverlapCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> patterns;
  std::string text;
  std::string expected;
};

class Overlaps : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlaps, LeftmostThenLongest) {
  const auto& c = GetParam();
  std::vector<Pattern> patterns;
  for (const auto& [name, bytes] : c.patterns) patterns.push_back(pat(name, bytes));
  EXPECT_EQ(scrubbed(c.text, patterns), c.expected) << c.what;
  EXPECT_EQ(testing::naive_scrub(c.text, patterns), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    All, Overlaps,
    ::testing::Values(
        OverlapCase{"leftmost wins, no overlap", {{"A", "abcd"}, {"B", "bcdef"}}, "abcdef", "[REDACTED:A]ef"},
        OverlapCase{"a later, shorter end does not win", {{"S", "bc"}, {"L", "abcd"}}, "xabcdx", "x[REDACTED:L]x"},
        OverlapCase{"longest at one start", {{"P", "YWJj"}, {"Q", "YWJjZA=="}}, "YWJjZA==", "[REDACTED:Q]"},
        OverlapCase{"longer started, not finished", {{"S", "ab"}, {"L", "abcdef"}}, "abcdex", "[REDACTED:S]cdex"},
        OverlapCase{"identical bytes: first listed", {{"FIRST", "same"}, {"SECOND", "same"}}, "a same b",
                    "a [REDACTED:FIRST] b"},
        OverlapCase{"identical after a longer one", {{"L", "samesame"}, {"F", "same"}, {"G", "same"}}, "samesam",
                    "[REDACTED:F]sam"},
        OverlapCase{"adjacent matches", {{"A", "aa"}}, "aaaaa", "[REDACTED:A][REDACTED:A]a"},
        OverlapCase{"restart after a match", {{"A", "ab"}, {"B", "bc"}}, "abc", "[REDACTED:A]c"},
        OverlapCase{"suffix of a failed prefix", {{"A", "aab"}, {"B", "ab"}}, "aaab", "a[REDACTED:A]"},
        OverlapCase{"nested in a failed one", {{"L", "xyzw"}, {"M", "yz"}}, "xyzq", "x[REDACTED:M]q"},
        OverlapCase{"one byte", {{"X", "x"}}, "xyx", "[REDACTED:X]y[REDACTED:X]"},
        OverlapCase{"case-sensitive", {{"A", "Key"}}, "key KEY Key", "key KEY [REDACTED:A]"},
        OverlapCase{"at the very end", {{"A", "end"}}, "the end", "the [REDACTED:A]"},
        OverlapCase{"bytes that are not UTF-8", {{"B", "\xff\xfe"}}, "a\xff\xfe\xff", "a[REDACTED:B]\xff"}));

std::string streamed(const Matcher& matcher, std::string_view text, const std::vector<std::size_t>& cuts,
                     std::size_t* most_held = nullptr);

// Random patterns over a tiny alphabet meet often and overlap in every way.
std::vector<Pattern> random_patterns(std::mt19937& rng, std::string_view alphabet, int count, int max_len) {
  std::vector<Pattern> patterns;
  std::uniform_int_distribution<int> len(1, max_len), pick(0, static_cast<int>(alphabet.size()) - 1);
  for (int k = 0; k < count; ++k) {
    std::string bytes;
    for (int n = len(rng); n > 0; --n) bytes += alphabet[pick(rng)];
    patterns.push_back(pat("P" + std::to_string(k), bytes));
  }
  return patterns;
}

std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t size) {
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::string text;
  for (std::size_t k = 0; k < size; ++k) text += alphabet[pick(rng)];
  return text;
}

TEST(Scrub, AgreesWithTheNaiveScan) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string_view alphabet = round % 2 ? "ab" : "abcd\xff";
    const auto patterns = random_patterns(rng, alphabet, 1 + round % 12, 1 + round % 7);
    const std::string text = random_text(rng, alphabet, round % 60);
    ASSERT_EQ(scrubbed(text, patterns), testing::naive_scrub(text, patterns)) << "round " << round;
  }
}

// Long patterns only: the scan skips whole windows between candidates.
TEST(Scrub, LongPatternsAgreeWithTheNaiveScanWholeAndStreamed) {
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::vector<Pattern> patterns;
    std::uniform_int_distribution<int> len(12, 30), pick(0, 1);
    const int count = 1 + round % 20;
    for (int k = 0; k < count; ++k) {
      std::string bytes;
      for (int n = len(rng); n > 0; --n) bytes += "ab"[pick(rng)];
      patterns.push_back(pat("P" + std::to_string(k), bytes));
    }
    // Text built from pieces of the patterns, so that near misses abound.
    std::string text;
    std::uniform_int_distribution<std::size_t> which(0, patterns.size() - 1);
    while (text.size() < 400) {
      const std::string_view p = base::as_view(patterns[which(rng)].bytes);
      text += p.substr(0, std::uniform_int_distribution<std::size_t>(1, p.size())(rng));
      if (pick(rng)) text += "xy z";
    }
    auto matcher = Matcher::build(patterns);
    ASSERT_TRUE(matcher);
    const std::string expected = testing::naive_scrub(text, patterns);
    ASSERT_EQ(matcher->scrub(text), expected) << "round " << round;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 7; at < text.size(); at += 1 + (at * 31) % 53) cuts.push_back(at);
    ASSERT_EQ(streamed(*matcher, text, cuts), expected) << "round " << round;
  }
}

TEST(Scrub, ManyPatternsBeyondTheDenseRows) {
  // Enough states that the deep ones keep only their edges.
  std::mt19937 rng(11);
  const auto patterns = random_patterns(rng, "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3000, 40);
  std::string text = random_text(rng, "abcdefghij klmnop", 20000);
  for (int k = 0; k < 200; ++k) {
    const auto& p = patterns[static_cast<std::size_t>(k * 13)];
    text.insert(static_cast<std::size_t>(k) * 97, base::as_view(p.bytes));
  }
  const std::string expected = testing::naive_scrub(text, patterns);
  // A short text's hint leaves fewer full rows; the matches stay the same,
  // whole and streamed.
  for (const std::size_t hint : {std::size_t{0}, text.size(), std::size_t{1}}) {
    auto matcher = Matcher::build(patterns, hint);
    ASSERT_TRUE(matcher);
    EXPECT_EQ(matcher->scrub(text), expected) << "hint " << hint;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 5; at < text.size(); at += 1 + (at * 17) % 211) cuts.push_back(at);
    EXPECT_EQ(streamed(*matcher, text, cuts), expected) << "hint " << hint;
  }
}

TEST(Scrub, HugeInput) {
  const std::vector<Pattern> patterns = {pat("T", "s3cr3t-token")};
  std::string text;
  const std::string line = "some ordinary output line with s3cr3t-token in it\n";
  while (text.size() < (std::size_t{16} << 20)) text += line;
  const std::string out = scrubbed(text, patterns);
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos);
  // The marker is as long as the value here.
  EXPECT_EQ(out.size(), text.size());
  EXPECT_EQ(out.find("some ordinary output line with [REDACTED:T] in it\n", out.size() - line.size()),
            out.size() - line.size());
}

std::string streamed(const Matcher& matcher, std::string_view text, const std::vector<std::size_t>& cuts,
                     std::size_t* most_held) {
  StreamScrubber stream(matcher);
  std::string out;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    stream.feed(text.substr(at, cut - at), out);
    if (most_held) *most_held = std::max(*most_held, stream.held());
    at = cut;
  }
  stream.feed(text.substr(at), out);
  stream.finish(out);
  return out;
}

TEST(Stream, ValueSplitAcrossReads) {
  auto matcher = Matcher::build(variants_for("API_KEY", "sk-live-0123456789"));
  ASSERT_TRUE(matcher);
  const std::string text = "token=sk-live-0123456789 b64=c2stbGl2ZS0wMTIzNDU2Nzg5 done";
  const std::string whole = matcher->scrub(text);
  EXPECT_EQ(whole, "token=[REDACTED:API_KEY] b64=[REDACTED:API_KEY] done");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(streamed(*matcher, text, {cut}), whole) << cut;
  // One byte at a time.
  std::vector<std::size_t> every;
  for (std::size_t k = 1; k < text.size(); ++k) every.push_back(k);
  EXPECT_EQ(streamed(*matcher, text, every), whole);
}

TEST(Stream, AgreesWithWholeScrubAndHoldsLittle) {
  std::mt19937 rng(3);
  for (int round = 0; round < 1500; ++round) {
    const auto patterns = random_patterns(rng, "abc", 1 + round % 9, 1 + round % 9);
    auto matcher = Matcher::build(patterns);
    ASSERT_TRUE(matcher);
    const std::string text = random_text(rng, "abcd", static_cast<std::size_t>(round % 80));
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> where(0, text.size());
    for (int k = round % 5; k > 0; --k) cuts.push_back(where(rng));
    std::sort(cuts.begin(), cuts.end());
    std::size_t most_held = 0;
    ASSERT_EQ(matcher->scrub(text), testing::naive_scrub(text, patterns)) << "round " << round;
    std::string why = "round " + std::to_string(round) + " text " + text + " cuts";
    for (auto c : cuts) why += " " + std::to_string(c);
    why += " patterns";
    for (const auto& p : patterns) why += " " + std::string(base::as_view(p.bytes));
    ASSERT_EQ(streamed(*matcher, text, cuts, &most_held), testing::naive_scrub(text, patterns)) << why;
    EXPECT_LE(most_held, matcher->max_pattern_bytes());
  }
}

TEST(Stream, LongStreamStaysBounded) {
  auto matcher = Matcher::build(variants_for("V", "value-that-is-fairly-long-0123456789"));
  ASSERT_TRUE(matcher);
  StreamScrubber stream(*matcher);
  std::string out;
  const std::string piece = "value-that-is-fairly-long-01234 and some text value-that-is-fairly-long-0123456789 ";
  for (int k = 0; k < 10000; ++k) {
    stream.feed(piece, out);
    ASSERT_LE(stream.held(), matcher->max_pattern_bytes());
  }
  stream.finish(out);
  EXPECT_EQ(out.find("0123456789"), std::string::npos);
}

TEST(Markers, NameTheSecret) {
  EXPECT_EQ(marker("DB.password"), "[REDACTED:DB.password]");
  EXPECT_EQ(message(MaskError::TooLarge), "masking patterns exceed the matcher's capacity");
}

}  // namespace
}  // namespace tresk::mask
