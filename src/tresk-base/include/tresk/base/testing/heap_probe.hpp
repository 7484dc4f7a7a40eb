#pragma once
// Heap probes for tests that must see the allocator itself: how many bytes
// are live and their peak, and whether a block handed back to operator
// delete still holds some bytes (a secret that was not wiped).
//
// They work by replacing the global operator new and delete, so only a test
// executable of its own links them (a `*_heaptest.cpp` file beside the code
// gets one); every other test keeps the ordinary allocator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tresk::base::testing::heap {

// Bytes asked of operator new and not yet given back.
std::size_t live_bytes() noexcept;
// The highest live_bytes() since the last reset_peak().
std::size_t peak_bytes() noexcept;
void reset_peak() noexcept;

// While a scan is alive, every block given to operator delete is searched
// for `needle` (at most 256 bytes) before it is freed. With a `stride`, the
// needle's bytes are looked for `stride` bytes apart: a value kept one byte
// per parser node lies spread out like that. One scan at a time.
class FreedScan {
 public:
  explicit FreedScan(std::span<const std::uint8_t> needle, std::size_t stride = 1);
  explicit FreedScan(std::string_view needle, std::size_t stride = 1);
  ~FreedScan();
  FreedScan(const FreedScan&) = delete;
  FreedScan& operator=(const FreedScan&) = delete;

  // Blocks freed so far that held the needle.
  std::size_t hits() const noexcept;
};

}  // namespace tresk::base::testing::heap
