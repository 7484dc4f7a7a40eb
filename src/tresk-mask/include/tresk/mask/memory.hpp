#pragma once
// Keeping a buffer that holds values out of swap while it is masked.

#include <cstddef>

namespace tresk::mask {

// Locks the pages of [data, data + size) in memory (mlock); an empty buffer
// is left alone. A refusal (the per-process limit, say) is logged at debug
// level, "mlock failed; continuing without lock", and otherwise ignored.
// Unlocking (munlock_buffer) is the caller's.
void try_mlock(const void* data, std::size_t size) noexcept;

// Unlocks what try_mlock locked; failures are ignored.
void munlock_buffer(const void* data, std::size_t size) noexcept;

}  // namespace tresk::mask
