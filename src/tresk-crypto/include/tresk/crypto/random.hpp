#pragma once
// The operating system's random source (through libsodium). Salts, nonces,
// keys and ids come only from here. If the source fails the process ends:
// nothing is ever made from a weaker substitute.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/crypto/key.hpp"

namespace tresk::crypto {

void fill_random(std::span<std::uint8_t> out) noexcept;

std::vector<std::uint8_t> random_bytes(std::size_t n);
base::SecretBytes random_secret_bytes(std::size_t n);

// The random values of one operation (data keys, and public ones: ids,
// nonces, file names) taken from the system in one call instead of one call
// each. The call fills locked memory; each key goes from there into its own
// AeadKey and is wiped at once, and the public bytes are kept here until the
// draw ends, then wiped. Every byte is handed out once.
class RandomDraw {
 public:
  static constexpr std::size_t kMaxKeys = 2;
  static constexpr std::size_t kMaxPublic = 192;

  // Aborts above kMaxKeys or kMaxPublic.
  RandomDraw(std::size_t keys, std::size_t public_bytes) noexcept;
  ~RandomDraw();
  RandomDraw(const RandomDraw&) = delete;
  RandomDraw& operator=(const RandomDraw&) = delete;

  // The next key; aborts when every key drawn was taken.
  AeadKey take_key() noexcept;
  // The next `n` public bytes, valid while the draw lives; aborts when fewer
  // are left.
  std::span<const std::uint8_t> take(std::size_t n) noexcept;
  template <std::size_t N>
  std::span<const std::uint8_t, N> take() noexcept {
    return take(N).template first<N>();
  }

 private:
  std::array<std::optional<AeadKey>, kMaxKeys> keys_;
  std::size_t keys_taken_ = 0;
  std::array<std::uint8_t, kMaxPublic> public_{};
  std::size_t public_size_ = 0;
  std::size_t public_taken_ = 0;
};

// Makes libsodium usable; every entry point of this component calls it, so
// callers need not. Ends the process if libsodium cannot start.
void ensure_sodium() noexcept;

}  // namespace tresk::crypto
