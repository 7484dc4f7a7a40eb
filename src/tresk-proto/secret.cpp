/*
 * Wipes a byte range through libsodium; null or zero length does nothing.
 */
#include "tresk/proto/secret.hpp"

#include <sodium.h>

namespace tresk::proto {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace tresk::proto
