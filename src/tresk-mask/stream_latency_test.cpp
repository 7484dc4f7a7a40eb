// A stream writes out at once every byte that no pattern can still begin:
// a command's prompt reaches its user without waiting for more output.
#include <gtest/gtest.h>

#include "tresk/mask/pattern.hpp"
#include "tresk/mask/stream.hpp"

namespace tresk::mask {
namespace {

TEST(StreamLatency, OnlyALivePrefixIsHeldBack) {
  auto matcher = Matcher::build(variants_for("API_KEY", "sk_live_4f3a9c2e1b7d"));
  ASSERT_TRUE(matcher);
  StreamScrubber stream(*matcher);
  struct Step {
    std::string piece;
    std::string out;
    std::size_t held;
  };
  const std::vector<Step> steps{
      {"ready\n", "ready\n", 0},
      {"token=sk_live_4f3a9c2e1b7d\n", "token=[REDACTED:API_KEY]\n", 0},
      {"Password: ", "Password: ", 0},
      {"x sk_li", "x ", 5},
      {"ve_4f3a9c2e1b7d!", "[REDACTED:API_KEY]!", 0},
      {"a", "a", 0},
  };
  for (const Step& step : steps) {
    std::string out;
    stream.feed(step.piece, out);
    EXPECT_EQ(out, step.out) << step.piece;
    EXPECT_EQ(stream.held(), step.held) << step.piece;
  }
}

}  // namespace
}  // namespace tresk::mask
