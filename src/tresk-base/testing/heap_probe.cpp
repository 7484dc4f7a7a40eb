// The replaced global allocator behind heap_probe.hpp. Each block carries a
// header with its requested size, so that the counts and the scan cover
// exactly what the caller asked for, not the allocator's rounding.

#include "tresk/base/testing/heap_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tresk::base::testing::heap {

namespace {

constexpr std::size_t kHeader = 16;  // keeps the default new alignment

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// The scan's state is global because the allocator functions have no object to hang it on, so one
// FreedScan can be active at a time. The needle sits in a static array, outside the heap blocks
// being searched.
std::atomic<bool> g_scanning{false};
std::atomic<std::size_t> g_hits{0};
unsigned char g_needle[256];
std::size_t g_needle_size = 0;
std::size_t g_stride = 1;

// The caller must rule out an empty needle first: with size 0 the span below would wrap around.
// With a stride above 1, needle byte k is looked for at distance k * stride from the start.
bool holds_needle(const unsigned char* block, std::size_t n) noexcept {
  if (g_stride == 1) return memmem(block, n, g_needle, g_needle_size) != nullptr;
  // Bytes from the first to the last needle byte, both included: 4 bytes at stride 3 span (4 - 1)
  // * 3 + 1 = 10.
  const std::size_t span = (g_needle_size - 1) * g_stride + 1;
  if (n < span) return false;
  for (std::size_t p = 0; p + span <= n; ++p) {
    std::size_t k = 0;
    while (k < g_needle_size && block[p + k * g_stride] == g_needle[k]) ++k;
    if (k == g_needle_size) return true;
  }
  return false;
}

void note_alloc(std::size_t n) noexcept {
  // fetch_add gives the value before the addition, hence the second + n.
  const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void note_free(const void* p, std::size_t n) noexcept {
  g_live.fetch_sub(n, std::memory_order_relaxed);
  // The acquire pairs with the release store in FreedScan's constructor, so a thread that sees the
  // flag also sees the needle, its size and the stride.
  if (g_scanning.load(std::memory_order_acquire) && g_needle_size != 0 &&
      holds_needle(static_cast<const unsigned char*>(p), n)) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
  }
}

// Blocks of alignment `align` keep the header in the `align` bytes before
// the pointer; the size sits in the last 8 of them.
void* allocate(std::size_t n, std::size_t align) {
  const std::size_t header = align > kHeader ? align : kHeader;
  void* base = nullptr;
  if (align > kHeader) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the total is rounded up:
    // align 64 and n 100 give (64 + 100 + 63) / 64 * 64 = 192.
    base = std::aligned_alloc(align, (header + n + align - 1) / align * align);
  } else {
    base = std::malloc(header + n);
  }
  if (base == nullptr) return nullptr;
  auto* p = static_cast<unsigned char*>(base) + header;
  // Only the requested size is stored, right before the caller's bytes, where release() finds it
  // whatever the header's width.
  std::memcpy(p - sizeof(std::size_t), &n, sizeof n);
  note_alloc(n);
  return p;
}

// `align` must be the one the block was allocated with, since the header's width, and so the
// address handed to free(), is worked out from it.
void release(void* ptr, std::size_t align) noexcept {
  if (ptr == nullptr) return;
  const std::size_t header = align > kHeader ? align : kHeader;
  auto* p = static_cast<unsigned char*>(ptr);
  std::size_t n = 0;
  std::memcpy(&n, p - sizeof(std::size_t), sizeof n);
  // The scan has to come before free(), while the block's bytes may still be read.
  note_free(p, n);
  std::free(p - header);
}

void* allocate_or_throw(std::size_t n, std::size_t align) {
  // A request for zero bytes is served, and counted, as one byte.
  void* p = allocate(n == 0 ? 1 : n, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::size_t live_bytes() noexcept { return g_live.load(std::memory_order_relaxed); }
std::size_t peak_bytes() noexcept { return g_peak.load(std::memory_order_relaxed); }
// The peak restarts from what is live now, not from zero, so a later reading still includes blocks
// allocated earlier.
void reset_peak() noexcept { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

FreedScan::FreedScan(std::span<const std::uint8_t> needle, std::size_t stride) {
  // The needle must fit the fixed array, and a stride of 0 would compare every needle byte with
  // the same place.
  if (needle.size() > sizeof g_needle || stride == 0) std::abort();
  std::memcpy(g_needle, needle.data(), needle.size());
  g_needle_size = needle.size();
  g_stride = stride;
  g_hits.store(0);
  // Raised last, so that the needle and the cleared count are in place before any free is scanned.
  g_scanning.store(true, std::memory_order_release);
}

FreedScan::FreedScan(std::string_view needle, std::size_t stride)
    : FreedScan(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(needle.data()), needle.size()),
                stride) {}

FreedScan::~FreedScan() {
  // Lowered before the needle is wiped and its size reset. The hit count stays until the next scan
  // starts.
  g_scanning.store(false, std::memory_order_release);
  std::memset(g_needle, 0, sizeof g_needle);
  g_needle_size = 0;
}

std::size_t FreedScan::hits() const noexcept { return g_hits.load(std::memory_order_relaxed); }

}  // namespace tresk::base::testing::heap

namespace heap = tresk::base::testing::heap;

// Alignment 0 selects the plain 16-byte header; the unaligned deletes below pass 0 as well, and
// the two must stay in step.
void* operator new(std::size_t n) { return heap::allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return heap::allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return heap::allocate(n == 0 ? 1 : n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return heap::allocate(n == 0 ? 1 : n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return heap::allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap::allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return heap::allocate(n == 0 ? 1 : n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return heap::allocate(n == 0 ? 1 : n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { heap::release(p, 0); }
void operator delete[](void* p) noexcept { heap::release(p, 0); }
// The size passed by the compiler is not used, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { heap::release(p, 0); }
void operator delete[](void* p, std::size_t) noexcept { heap::release(p, 0); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p, 0); }
void operator delete(void* p, std::align_val_t a) noexcept { heap::release(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { heap::release(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { heap::release(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { heap::release(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  heap::release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  heap::release(p, static_cast<std::size_t>(a));
}
