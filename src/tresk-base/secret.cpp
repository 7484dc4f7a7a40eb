/*
 * Wipes memory and compares secrets through libsodium, so that the wipe is not optimised away and
 * the time a comparison takes depends on the length, not on where bytes first differ.
 */
#include "tresk/base/secret.hpp"

#include <sodium.h>

#include <cstring>

namespace tresk::base {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

bool operator==(const SecretString& a, const SecretString& b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool operator==(const SecretString& a, const char* b) noexcept {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  return n == 0 || sodium_memcmp(a.data(), b, n) == 0;
}

}  // namespace tresk::base
