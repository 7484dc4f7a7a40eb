#pragma once
// Storage for AeadKey bytes: fixed 32-byte slots in regions of pages that hold
// nothing but key material. Each region is mapped on its own with an
// inaccessible guard page on either side, kept out of core dumps and locked
// into RAM where the system allows it. A released slot is wiped at once and
// handed out again later, so short-lived keys cost no system call.
//
// Thread-safe. Internal to tresk-crypto (and its tests).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tresk::crypto::detail {

class KeySlab {
 public:
  static constexpr std::size_t kSlotSize = 32;

  KeySlab() noexcept;
  // Unmaps every region; slots still held are wiped first.
  ~KeySlab();
  KeySlab(const KeySlab&) = delete;
  KeySlab& operator=(const KeySlab&) = delete;

  // The slab every AeadKey lives in; never destroyed, so keys with static
  // storage can still release their slots at exit.
  static KeySlab& global() noexcept;

  // A zeroed slot. Aborts when no memory can be mapped.
  std::uint8_t* acquire() noexcept;
  // Wipes the slot and makes it free. A pointer this slab did not hand out
  // (or one released twice) aborts.
  void release(std::uint8_t* slot) noexcept;

  // Slots in one region, and the number of regions mapped now.
  std::size_t slots_per_region() const noexcept { return slots_per_region_; }
  std::size_t region_count() const noexcept;

 private:
  struct Region {
    std::uint8_t* data;  // the first slot; a guard page lies on either side
    std::size_t used;
    bool locked;
    std::vector<std::uint64_t> in_use;  // one bit per slot
  };

  Region& map_region();
  void unmap_region(Region& region) noexcept;

  mutable std::mutex mu_;
  std::vector<Region> regions_;
  std::size_t page_;
  std::size_t data_bytes_;
  std::size_t slots_per_region_;
};

}  // namespace tresk::crypto::detail
