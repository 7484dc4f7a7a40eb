#pragma once
// Small helpers shared by this component's tests.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/base/codec.hpp"

namespace tresk::crypto::test {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A test vector's bytes; the literal must be valid hex.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto out = base::hex_decode(hex);
  if (!out) std::abort();
  return std::move(*out);
}

inline std::string hex(std::span<const std::uint8_t> data) { return base::hex_encode(data); }

inline std::vector<std::uint8_t> repeat(std::uint8_t value, std::size_t n) { return std::vector<std::uint8_t>(n, value); }

}  // namespace tresk::crypto::test
