#include "tresk/crypto/random.hpp"

#include <sodium.h>

#include <cstdlib>

namespace tresk::crypto {

void ensure_sodium() noexcept {
  // sodium_init also seeds and checks the random source; if that fails there
  // is nothing safe left to do.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

void fill_random(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  // libsodium aborts the process itself if getrandom fails.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  fill_random(out);
  return out;
}

base::SecretBytes random_secret_bytes(std::size_t n) {
  base::SecretBytes out(n);
  fill_random(out);
  return out;
}

}  // namespace tresk::crypto
