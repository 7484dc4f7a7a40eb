#pragma once
// The failures the daemon state reports. Their texts reach clients through
// the dispatcher, which picks the error code; they are fixed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tresk::daemon {

// A failed unlock or first-run open.
class UnlockError {
 public:
  enum class Kind : std::uint8_t {
    NoVaultFile,    // "no vault at configured path"
    BadPassphrase,  // "bad passphrase"
    Other,          // the message itself
  };

  static UnlockError no_vault_file() { return UnlockError(Kind::NoVaultFile, {}); }
  static UnlockError bad_passphrase() { return UnlockError(Kind::BadPassphrase, {}); }
  static UnlockError other(std::string message) { return UnlockError(Kind::Other, std::move(message)); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;

  friend bool operator==(const UnlockError&, const UnlockError&) = default;

 private:
  UnlockError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Why one pass through the vault gate gave no value: no vault was open (and
// nothing ran), or the operation failed with this text (a vault error's
// display text, or one of the gate's own texts such as "relay_url must not
// be empty"). The dispatcher answers `locked` "vault is locked" for the first
// and picks a code from the wording of the second.
class VaultStepError {
 public:
  static VaultStepError locked() { return VaultStepError(true, {}); }
  static VaultStepError failed(std::string message) { return VaultStepError(false, std::move(message)); }

  bool is_locked() const noexcept { return locked_; }
  // Empty when locked.
  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const VaultStepError&, const VaultStepError&) = default;

 private:
  VaultStepError(bool locked, std::string message) : locked_(locked), message_(std::move(message)) {}
  bool locked_;
  std::string message_;
};

template <class T>
using VaultStep = std::expected<T, VaultStepError>;

// The state's own refusals of bad input; message() is what the dispatcher
// answers with `bad_request`.
enum class StateError : std::uint8_t {
  RelativePath,     // "path must be absolute"
  SessionIdLength,  // "session_id must be 1..=128 chars"
  TooManySessions,  // "too many agent sessions hold values to mask (256); ..."
  SessionFull,      // "this agent session holds too many values to mask; ..."
};
std::string_view message(StateError error) noexcept;

// A failed sync round.
class SyncOnceError {
 public:
  enum class Kind : std::uint8_t {
    VaultLocked,   // "vault is locked"
    NotPaired,     // "vault is not paired"
    BadRepoId,     // "stored repo_id is not a valid uuid: {}"
    Vault,         // the vault error's text
    Sync,          // the sync engine's text
  };

  static SyncOnceError vault_locked() { return SyncOnceError(Kind::VaultLocked, {}); }
  static SyncOnceError not_paired() { return SyncOnceError(Kind::NotPaired, {}); }
  static SyncOnceError bad_repo_id(std::string reason) { return SyncOnceError(Kind::BadRepoId, std::move(reason)); }
  static SyncOnceError vault(std::string text) { return SyncOnceError(Kind::Vault, std::move(text)); }
  static SyncOnceError sync(std::string text) { return SyncOnceError(Kind::Sync, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;

  friend bool operator==(const SyncOnceError&, const SyncOnceError&) = default;

 private:
  SyncOnceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tresk::daemon
