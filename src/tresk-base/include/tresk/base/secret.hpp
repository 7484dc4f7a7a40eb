#pragma once
// Containers for secret material. Their storage is wiped with zeros whenever
// it is released, including the old block on every reallocation, so a value
// never lingers in freed heap memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tresk::base {

// Overwrites a region with zeros in a way the optimiser cannot drop.
void secure_zero(void* data, std::size_t size) noexcept;

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// Bytes of a value, passphrase or key. Note: std::basic_string keeps short
// contents inline (SSO); SecretString wipes that inline buffer on destruction.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// As ZeroingAllocator, but room made by growing (a count given to the
// constructor, resize) is left as it was allocated instead of being
// zero-filled: for a buffer that is about to be overwritten whole, such as a
// frame read from a socket. Every released block is still wiped.
template <class T>
struct UninitZeroingAllocator : ZeroingAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitZeroingAllocator<U>;
  };
  UninitZeroingAllocator() noexcept = default;
  template <class U>
  UninitZeroingAllocator(const UninitZeroingAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Bytes that may hold secret material, read into before they are looked at:
// SecretBytes without the zero-fill on growth.
using SecretBuffer = std::vector<std::uint8_t, UninitZeroingAllocator<std::uint8_t>>;

class SecretString : public std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
  using Base::Base;
  SecretString(const Base& b) : Base(b) {}
  SecretString(Base&& b) noexcept : Base(std::move(b)) {}
  explicit SecretString(std::string_view v) : Base(v.data(), v.size()) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&&) noexcept = default;
  ~SecretString() { wipe_inline(); }

  std::string_view view() const noexcept { return {data(), size()}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data()), size()};
  }

  // Compares the contents in time that depends on the length only, so that
  // comparing a secret with a guess tells nothing about where they differ.
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept;
  // Against plain text (a fixed message, a literal in a test), so that
  // neither the base class's comparison nor a converted copy competes.
  friend bool operator==(const SecretString& a, const char* b) noexcept;

 private:
  void wipe_inline() noexcept {
    // The inline (short-string) buffer lives inside the object itself.
    if (capacity() < sizeof(Base)) secure_zero(data(), capacity());
  }
};

inline std::string_view as_view(const SecretBytes& b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::string_view as_view(const SecretBuffer& b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline SecretBytes to_secret_bytes(std::string_view s) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()),
                     reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

}  // namespace tresk::base
