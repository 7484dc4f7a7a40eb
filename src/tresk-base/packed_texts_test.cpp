#include "tresk/base/packed_texts.hpp"

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

constexpr std::array<std::string_view, 5> kTexts{"alpha", "", "b", "ñandú", ""};
constexpr auto kPacked = pack_texts<text_chars(kTexts)>(kTexts);

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs{{{"k1", "v1"}, {"", "empty key"}, {"k3", ""}}};
constexpr auto kPairTexts = flatten_pairs(kPairs);
constexpr auto kPackedPairs = pack_texts<text_chars(kPairTexts)>(kPairTexts);

constexpr std::array<std::string_view, 2> kNothing{"", ""};
constexpr auto kPackedNothing = pack_texts<text_chars(kNothing)>(kNothing);

// Each text reads back as written, empty ones and their neighbours too, and
// the table is usable at compile time.
TEST(PackedTexts, ReadsBackEveryTextInOrder) {
  static_assert(kPacked[3] == "ñandú" && kPacked.size() == 5);
  for (std::size_t i = 0; i < kTexts.size(); ++i) EXPECT_EQ(kPacked[i], kTexts[i]) << i;
  ASSERT_EQ(kPackedPairs.size(), 2 * kPairs.size());
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    EXPECT_EQ(kPackedPairs[2 * i], kPairs[i].first) << i;
    EXPECT_EQ(kPackedPairs[2 * i + 1], kPairs[i].second) << i;
  }
  EXPECT_EQ(kPackedNothing[0], "");
  EXPECT_EQ(kPackedNothing[1], "");
}

}  // namespace
}  // namespace tresk::base
