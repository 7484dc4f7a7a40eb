// Compares the masking automaton with the naive leftmost-longest scan on
// patterns and texts cut from the input, whole and streamed in pieces; any
// difference aborts.
//
// Input layout: byte 0 picks the alphabet size (small ones make patterns
// meet and overlap) and, in its high bit, patterns of 12 bytes or more (the
// scan then skips whole windows), byte 1 the number of patterns, then one length byte
// and that many bytes per pattern, then the text; the text's own bytes also
// choose where the stream is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testing/naive_scrub.hpp"
#include "tresk/mask/matcher.hpp"
#include "tresk/mask/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk;
  if (size < 2) return 0;
  const unsigned alphabet = 1u + data[0] % 8u;  // 8: every byte value
  const auto letter = [&](std::uint8_t b) -> char {
    return alphabet == 8 ? static_cast<char>(b) : static_cast<char>('a' + b % alphabet);
  };
  const std::size_t min_len = (data[0] & 0x80) ? 12 : 0;
  const std::size_t count = data[1] % 40u;
  std::size_t at = 2;
  std::vector<mask::Pattern> patterns;
  for (std::size_t k = 0; k < count && at < size; ++k) {
    const std::size_t len = min_len + data[at++] % 24u;
    std::string bytes;
    for (std::size_t n = 0; n < len && at < size; ++n) bytes += letter(data[at++]);
    patterns.push_back(mask::Pattern{"P" + std::to_string(k), base::to_secret_bytes(bytes)});
  }
  std::string text;
  for (; at < size; ++at) text += letter(data[at]);

  auto matcher = mask::Matcher::build(patterns);
  if (!matcher) std::abort();
  const std::string expected = mask::testing::naive_scrub(text, patterns);
  if (matcher->scrub(text) != expected) std::abort();
  // The smallest table: most states keep only their edges.
  auto small = mask::Matcher::build(patterns, 1);
  if (!small || small->scrub(text) != expected) std::abort();

  mask::StreamScrubber stream(*matcher);
  std::string streamed;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t piece = 1 + static_cast<unsigned char>(text[from]) % 7u;
    stream.feed(std::string_view(text).substr(from, piece), streamed);
    if (stream.held() > matcher->max_pattern_bytes()) std::abort();
    from += piece;
  }
  stream.finish(streamed);
  if (streamed != expected) std::abort();
  return 0;
}
