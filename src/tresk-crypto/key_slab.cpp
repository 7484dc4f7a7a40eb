#include "key_slab.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>

#include "tresk/crypto/mlock.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::crypto::detail {

KeySlab::KeySlab() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  page_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // One page per region keeps the locked footprint small against
  // RLIMIT_MEMLOCK while still holding 128 keys.
  data_bytes_ = page_;
  slots_per_region_ = data_bytes_ / kSlotSize;
}

KeySlab::~KeySlab() {
  for (Region& r : regions_) unmap_region(r);
}

KeySlab& KeySlab::global() noexcept {
  static KeySlab* const slab = new KeySlab();
  return *slab;
}

std::size_t KeySlab::region_count() const noexcept {
  std::lock_guard lock(mu_);
  return regions_.size();
}

KeySlab::Region& KeySlab::map_region() {
  void* base = ::mmap(nullptr, data_bytes_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) std::abort();
  auto* data = static_cast<std::uint8_t*>(base) + page_;
  if (::mprotect(data, data_bytes_, PROT_READ | PROT_WRITE) != 0) std::abort();
#ifdef MADV_DONTDUMP
  (void)::madvise(data, data_bytes_, MADV_DONTDUMP);
#endif
  Region r{data, 0, false, std::vector<std::uint64_t>((slots_per_region_ + 63) / 64, 0)};
  regions_.push_back(std::move(r));
  return regions_.back();
}

void KeySlab::unmap_region(Region& r) noexcept {
  base::secure_zero(r.data, data_bytes_);
  mlock::try_munlock(r.data, data_bytes_);
  ::munmap(r.data - page_, data_bytes_ + 2 * page_);
  r.data = nullptr;
}

std::uint8_t* KeySlab::acquire() noexcept {
  std::lock_guard lock(mu_);
  Region* region = nullptr;
  for (Region& r : regions_) {
    if (r.used < slots_per_region_) {
      region = &r;
      break;
    }
  }
  if (region == nullptr) region = &map_region();
  // A region the system refused to lock is tried again for every key it
  // hands out, so keys get locked as soon as the limit allows.
  if (!region->locked) region->locked = mlock::try_mlock(region->data, data_bytes_);
  for (std::size_t w = 0; w < region->in_use.size(); ++w) {
    const std::uint64_t bits = region->in_use[w];
    if (bits == ~std::uint64_t{0}) continue;
    const auto bit = static_cast<std::size_t>(std::countr_one(bits));
    const std::size_t slot = w * 64 + bit;
    if (slot >= slots_per_region_) break;
    region->in_use[w] = bits | (std::uint64_t{1} << bit);
    ++region->used;
    return region->data + slot * kSlotSize;  // zero: slots are wiped on release
  }
  std::abort();  // used < slots_per_region_ promised a free slot
}

void KeySlab::release(std::uint8_t* slot) noexcept {
  if (slot == nullptr) return;
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    Region& r = regions_[i];
    if (slot < r.data || slot >= r.data + data_bytes_) continue;
    const auto offset = static_cast<std::size_t>(slot - r.data);
    if (offset % kSlotSize != 0) std::abort();
    const std::size_t index = offset / kSlotSize;
    const std::uint64_t mask = std::uint64_t{1} << (index % 64);
    if ((r.in_use[index / 64] & mask) == 0) std::abort();
    base::secure_zero(slot, kSlotSize);
    r.in_use[index / 64] &= ~mask;
    --r.used;
    if (r.used == 0) {
      // One empty region stays mapped for the next keys; any further one is
      // given back.
      for (std::size_t j = 0; j < regions_.size(); ++j) {
        if (j != i && regions_[j].used == 0) {
          unmap_region(r);
          regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
    return;
  }
  std::abort();
}

}  // namespace tresk::crypto::detail
