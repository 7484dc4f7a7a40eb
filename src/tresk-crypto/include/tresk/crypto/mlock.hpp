#pragma once
// Best-effort page locking for key material. A failure (typically the
// process's locked-memory limit) never fails the caller: the key is used
// unlocked and a debug-level diagnostic is the only trace.

#include <cstddef>

namespace tresk::crypto::mlock {

// Locks [addr, addr + len) into RAM; len 0 does nothing. On failure logs
// "mlock failed; key material may be pageable" (debug, field `err`). True
// when the range is now locked.
bool try_mlock(const void* addr, std::size_t len) noexcept;

// Releases the lock; len 0 does nothing. On failure logs "munlock failed"
// (debug, field `err`).
void try_munlock(const void* addr, std::size_t len) noexcept;

}  // namespace tresk::crypto::mlock
