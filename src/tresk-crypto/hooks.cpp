/*
 * Supplies weak default hooks, which a strong definition can replace at link time without
 * duplicate-symbol errors.
 */
#include "hooks.hpp"

namespace tresk::crypto::detail {

[[gnu::weak]] bool hook_cheap_kdf() noexcept { return false; }
[[gnu::weak]] bool hook_fail_mlock() noexcept { return false; }
[[gnu::weak]] void hook_key_released(const std::uint8_t*, std::size_t) noexcept {}

}  // namespace tresk::crypto::detail
