#include "tresk/crypto/mlock.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "hooks.hpp"
#include "tresk/base/log.hpp"

namespace tresk::crypto::mlock {
namespace {

// Debug level only: running unlocked is an expected state (containers,
// small RLIMIT_MEMLOCK), not something to warn about.
void report(std::string_view message, int error) noexcept {
  try {
    const std::string text = std::system_category().message(error);
    base::log::debug("tresk_crypto::mlock", message, {{"err", text}});
  } catch (...) {
    // A diagnostic that cannot be built is dropped; locking stays best effort.
  }
}

}  // namespace

bool try_mlock(const void* addr, std::size_t len) noexcept {
  if (len == 0) return false;
  if (detail::hook_fail_mlock()) {
    report("mlock failed; key material may be pageable", ENOMEM);
    return false;
  }
  if (::mlock(addr, len) != 0) {
    report("mlock failed; key material may be pageable", errno);
    return false;
  }
  return true;
}

void try_munlock(const void* addr, std::size_t len) noexcept {
  if (len == 0) return;
  if (detail::hook_fail_mlock()) {
    report("munlock failed", ENOMEM);
    return;
  }
  if (::munlock(addr, len) != 0) report("munlock failed", errno);
}

}  // namespace tresk::crypto::mlock
