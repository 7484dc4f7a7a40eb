// A buffer that skips the zero-fill when it grows must still wipe every
// block it leaves: as it grows, and when it is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/base/testing/heap_probe.hpp"

namespace tresk::base {
namespace {

namespace heap = testing::heap;

std::vector<std::uint8_t> needle() {
  std::vector<std::uint8_t> n;
  for (int i = 0; i < 40; ++i) n.push_back(static_cast<std::uint8_t>(0x5d ^ (i * 53)));
  return n;
}

// Holds `value` at the front of a buffer of type `Buffer`, grows it by
// `grows` reallocations and drops it; gives the freed blocks that still held
// the value.
template <class Buffer>
std::size_t hits_after_growing(const std::vector<std::uint8_t>& value, int grows) {
  heap::FreedScan scan{std::span<const std::uint8_t>(value)};
  {
    Buffer buffer(value.size());
    std::copy(value.begin(), value.end(), buffer.begin());
    for (int i = 0; i < grows; ++i) {
      buffer.resize(buffer.capacity() + 1);
      // Growth keeps what the buffer held.
      EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.begin()));
    }
  }
  return scan.hits();
}

TEST(SecretBufferWipes, NoFreedBlockHoldsWhatItHeld) {
  const auto value = needle();
  for (const int grows : {0, 1, 5, 12}) {
    SCOPED_TRACE(grows);
    EXPECT_EQ(hits_after_growing<SecretBuffer>(value, grows), 0u);
    // The probe sees what a plain vector leaves behind.
    EXPECT_EQ(hits_after_growing<std::vector<std::uint8_t>>(value, grows), static_cast<std::size_t>(grows) + 1);
  }
}

TEST(SecretBufferWipes, GivenValuesStillFillIt) {
  SecretBuffer filled(64, 0);
  EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](std::uint8_t b) { return b == 0; }));
  filled.resize(5000, 0x7e);
  EXPECT_TRUE(std::all_of(filled.begin() + 64, filled.end(), [](std::uint8_t b) { return b == 0x7e; }));
  const SecretBuffer copy = filled;
  EXPECT_EQ(as_view(copy), as_view(filled));
}

}  // namespace
}  // namespace tresk::base
