#pragma once
// AeadKey: exactly 32 bytes of symmetric key material in a slot of pages that
// hold only key material (guard-paged, locked into RAM where the system allows
// it). Release wipes the bytes and frees the slot for the next key. Movable, never copied
// implicitly (clone() is the explicit copy), never printable, no equality
// (compare keys by what they open, not by their bytes).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>

namespace tresk::crypto {

class AeadKey {
 public:
  static constexpr std::size_t kSize = 32;

  // Takes the 32 bytes into locked memory and wipes the source.
  static AeadKey from_bytes(std::span<std::uint8_t, kSize> bytes) noexcept;
  // Same for a buffer whose length is only known at run time: the source is
  // wiped in every case; a length other than 32 gives nothing.
  static std::optional<AeadKey> try_from_bytes(std::span<std::uint8_t> bytes) noexcept;
  // A fresh key from the OS random source, filled in place (no intermediate copy).
  static AeadKey generate() noexcept;

  AeadKey(AeadKey&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  AeadKey& operator=(AeadKey&& other) noexcept;
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;
  ~AeadKey();

  // A second, independent key with the same bytes (for re-wrapping).
  AeadKey clone() const noexcept;

  // The key bytes, read in place. Any copy the caller makes belongs in another
  // AeadKey or in a buffer it wipes. Using a moved-from key aborts.
  std::span<const std::uint8_t, kSize> bytes() const noexcept;

  friend std::ostream& operator<<(std::ostream&, const AeadKey&) = delete;

 private:
  explicit AeadKey(std::uint8_t* bytes) noexcept : bytes_(bytes) {}
  static std::uint8_t* allocate() noexcept;
  static void release(std::uint8_t* bytes) noexcept;

  std::uint8_t* bytes_;
};

}  // namespace tresk::crypto
