#include "tresk/crypto/key.hpp"

#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "key_slab.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::crypto {

std::uint8_t* AeadKey::allocate() noexcept {
  ensure_sodium();
  // A slot of the key slab: locked, guard-paged pages that hold only keys,
  // reused without a system call once the slab has grown.
  return detail::KeySlab::global().acquire();
}

void AeadKey::release(std::uint8_t* bytes) noexcept {
  if (bytes == nullptr) return;
  // Wiped while its page is still locked, so the key cannot reach swap.
  base::secure_zero(bytes, kSize);
  detail::hook_key_released(bytes, kSize);
  detail::KeySlab::global().release(bytes);
}

AeadKey AeadKey::from_bytes(std::span<std::uint8_t, kSize> source) noexcept {
  AeadKey key(allocate());
  std::memcpy(key.bytes_, source.data(), kSize);
  base::secure_zero(source.data(), kSize);
  return key;
}

std::optional<AeadKey> AeadKey::try_from_bytes(std::span<std::uint8_t> source) noexcept {
  if (source.size() != kSize) {
    base::secure_zero(source.data(), source.size());
    return std::nullopt;
  }
  return from_bytes(source.first<kSize>());
}

AeadKey AeadKey::generate() noexcept {
  AeadKey key(allocate());
  fill_random(std::span<std::uint8_t>(key.bytes_, kSize));
  return key;
}

AeadKey& AeadKey::operator=(AeadKey&& other) noexcept {
  if (this != &other) {
    release(bytes_);
    bytes_ = other.bytes_;
    other.bytes_ = nullptr;
  }
  return *this;
}

AeadKey::~AeadKey() { release(bytes_); }

AeadKey AeadKey::clone() const noexcept {
  AeadKey copy(allocate());
  std::memcpy(copy.bytes_, bytes().data(), kSize);
  return copy;
}

std::span<const std::uint8_t, AeadKey::kSize> AeadKey::bytes() const noexcept {
  if (bytes_ == nullptr) std::abort();
  return std::span<const std::uint8_t, kSize>(bytes_, kSize);
}

}  // namespace tresk::crypto
