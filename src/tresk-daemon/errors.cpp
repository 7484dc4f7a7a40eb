/*
 * Turns the daemon's error kinds into the texts reported for them: fixed wording for most kinds,
 * stored detail where the kind alone says too little.
 */
#include "tresk/daemon/errors.hpp"

namespace tresk::daemon {

std::string UnlockError::message() const {
  switch (kind_) {
    case Kind::NoVaultFile: return "no vault at configured path";
    case Kind::BadPassphrase: return "bad passphrase";
    case Kind::Other: return text_;
  }
  // The switch has no default, so a compiler can warn about an unhandled kind; this line covers a
  // value outside the enumeration.
  return text_;
}

// The views point at string literals, so they stay valid and nothing is allocated.
std::string_view message(StateError error) noexcept {
  switch (error) {
    case StateError::RelativePath: return "path must be absolute";
    case StateError::SessionIdLength: return "session_id must be 1..=128 chars";
    // The figures are literal text and do not follow a changed limit.
    case StateError::TooManySessions:
      return "too many agent sessions hold values to mask (256); the value was not released. Sessions unused for "
             "24 hours are dropped; restarting the daemon drops them all";
    case StateError::SessionFull:
      return "this agent session holds too many values to mask (256 names, 256 KiB); the value was not released. "
             "Start a new agent session";
  }
  return "invalid input";
}

std::string SyncOnceError::message() const {
  switch (kind_) {
    case Kind::VaultLocked: return "vault is locked";
    case Kind::NotPaired: return "vault is not paired";
    case Kind::BadRepoId: return "stored repo_id is not a valid uuid: " + text_;
    case Kind::Vault:
    case Kind::Sync: return text_;
  }
  return text_;
}

}  // namespace tresk::daemon
