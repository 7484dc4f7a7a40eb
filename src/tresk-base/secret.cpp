#include "tresk/base/secret.hpp"

#include <sodium.h>

namespace tresk::base {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace tresk::base
