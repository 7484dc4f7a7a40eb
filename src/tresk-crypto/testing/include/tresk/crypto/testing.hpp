#pragma once
// Test seams of tresk-crypto. They live in the separate library
// `tresk-crypto-testing`, which only test executables link (add it to a
// component's TEST_DEPS). A program built without it has no way to reach
// them: tresk-crypto only holds weak no-op defaults that this library
// overrides at link time.
//
// All scopes nest and are meant for the test's own thread; none of them
// changes what an existing key or blob is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "tresk/crypto/kdf.hpp"

namespace tresk::crypto::testing {

// What kdf::vault_params() and kdf::backup_params() return while a
// ScopedCheapKdf is alive: the smallest parameters Argon2 and the stored-file
// range both accept, so creating a vault or a backup in a test is instant.
inline constexpr KdfParams kCheapKdfParams{8, 1, 1};

class ScopedCheapKdf {
 public:
  ScopedCheapKdf();
  ~ScopedCheapKdf();
  ScopedCheapKdf(const ScopedCheapKdf&) = delete;
  ScopedCheapKdf& operator=(const ScopedCheapKdf&) = delete;
};

// Makes every try_mlock / try_munlock fail with ENOMEM, as over a
// locked-memory limit of 0 (tests run as root, where the real limit does not
// bite). The diagnostics go to the log as usual (see base::log::testing).
class ScopedMlockFailure {
 public:
  ScopedMlockFailure();
  ~ScopedMlockFailure();
  ScopedMlockFailure(const ScopedMlockFailure&) = delete;
  ScopedMlockFailure& operator=(const ScopedMlockFailure&) = delete;
};

// Calls `observer` with a key's 32 bytes after they were wiped and unlocked
// and just before the memory is freed.
class ScopedKeyReleaseObserver {
 public:
  explicit ScopedKeyReleaseObserver(std::function<void(std::span<const std::uint8_t>)> observer);
  ~ScopedKeyReleaseObserver();
  ScopedKeyReleaseObserver(const ScopedKeyReleaseObserver&) = delete;
  ScopedKeyReleaseObserver& operator=(const ScopedKeyReleaseObserver&) = delete;

  void notify(std::span<const std::uint8_t> bytes) const { observer_(bytes); }

 private:
  std::function<void(std::span<const std::uint8_t>)> observer_;
};

}  // namespace tresk::crypto::testing
