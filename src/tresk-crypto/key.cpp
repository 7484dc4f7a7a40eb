#include "tresk/crypto/key.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "tresk/crypto/mlock.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/proto/secret.hpp"

namespace tresk::crypto {

std::uint8_t* AeadKey::allocate() noexcept {
  ensure_sodium();
  // sodium_malloc gives the key pages of its own between guard pages, which
  // keeps its address fixed and the locked range small.
  auto* bytes = static_cast<std::uint8_t*>(sodium_malloc(kSize));
  if (bytes == nullptr) std::abort();
  proto::secure_zero(bytes, kSize);
  mlock::try_mlock(bytes, kSize);
  return bytes;
}

void AeadKey::release(std::uint8_t* bytes) noexcept {
  if (bytes == nullptr) return;
  // Wipe while the page is still locked, so the key cannot reach swap in
  // between.
  proto::secure_zero(bytes, kSize);
  mlock::try_munlock(bytes, kSize);
  detail::hook_key_released(bytes, kSize);
  sodium_free(bytes);
}

AeadKey AeadKey::from_bytes(std::span<std::uint8_t, kSize> source) noexcept {
  AeadKey key(allocate());
  std::memcpy(key.bytes_, source.data(), kSize);
  proto::secure_zero(source.data(), kSize);
  return key;
}

std::optional<AeadKey> AeadKey::try_from_bytes(std::span<std::uint8_t> source) noexcept {
  if (source.size() != kSize) {
    proto::secure_zero(source.data(), source.size());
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
