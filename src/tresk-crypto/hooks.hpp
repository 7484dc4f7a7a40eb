#pragma once
// Fault and observation points for tests. This library defines each one weakly
// as a no-op (hooks.cpp); the separate `tresk-crypto-testing` library gives
// the strong definitions. A program that does not link that library has no
// way to reach them.

#include <cstddef>
#include <cstdint>

namespace tresk::crypto::detail {

bool hook_cheap_kdf() noexcept;
bool hook_fail_mlock() noexcept;
void hook_key_released(const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace tresk::crypto::detail
