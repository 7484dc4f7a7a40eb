#include "tresk/mask/memory.hpp"

#include <sys/mman.h>

#include "tresk/base/log.hpp"

namespace tresk::mask {

void try_mlock(const void* data, std::size_t size) noexcept {
  if (size == 0) return;
  if (::mlock(data, size) != 0) base::log::debug("tresk_mask", "mlock failed; continuing without lock");
}

void munlock_buffer(const void* data, std::size_t size) noexcept {
  if (size != 0) ::munlock(data, size);
}

}  // namespace tresk::mask
