// Strong definitions of the hooks that tresk-crypto declares weakly; linking
// this file is what turns the seams on.
#include "tresk/crypto/testing.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "../hooks.hpp"

namespace tresk::crypto {
namespace {

std::atomic<int> g_cheap_kdf{0};

std::atomic<int> g_fail_mlock{0};
// Recursive: an observer may itself make and drop keys.
std::recursive_mutex g_observers_mutex;
std::vector<const testing::ScopedKeyReleaseObserver*> g_release_observers;

}  // namespace

namespace detail {

bool hook_cheap_kdf() noexcept { return g_cheap_kdf.load() > 0; }

bool hook_fail_mlock() noexcept { return g_fail_mlock.load() > 0; }

void hook_key_released(const std::uint8_t* bytes, std::size_t size) noexcept {
  std::lock_guard lock(g_observers_mutex);
  for (const auto* observer : g_release_observers) observer->notify(std::span<const std::uint8_t>(bytes, size));
}

}  // namespace detail

namespace testing {

ScopedCheapKdf::ScopedCheapKdf() { ++g_cheap_kdf; }
ScopedCheapKdf::~ScopedCheapKdf() { --g_cheap_kdf; }

ScopedMlockFailure::ScopedMlockFailure() { ++g_fail_mlock; }
ScopedMlockFailure::~ScopedMlockFailure() { --g_fail_mlock; }

ScopedKeyReleaseObserver::ScopedKeyReleaseObserver(std::function<void(std::span<const std::uint8_t>)> observer)
    : observer_(std::move(observer)) {
  std::lock_guard lock(g_observers_mutex);
  g_release_observers.push_back(this);
}

ScopedKeyReleaseObserver::~ScopedKeyReleaseObserver() {
  std::lock_guard lock(g_observers_mutex);
  std::erase(g_release_observers, this);
}

}  // namespace testing
}  // namespace tresk::crypto
