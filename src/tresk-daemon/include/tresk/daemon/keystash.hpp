#pragma once
// The vault passphrase kept in the OS keystore, so a login session can
// unlock without typing it. Storing and looking up use one account rule,
// so a stash is always found again.
//
// Every call blocks (D-Bus round trips, file I/O): run it off the
// asynchronous workers, and never under the state lock.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresk/keystore/error.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::daemon {

// The keystore account of the passphrase: USER, else LOGNAME, else USERNAME
// (the first that is set, not empty and valid UTF-8), else the user
// database's name for the real user id; nothing when none gives a name.
std::optional<std::string> passphrase_account();

inline constexpr std::string_view kBackendSecretService = "secret_service";
inline constexpr std::string_view kBackendFileVault = "file_vault";

class KeystashError {
 public:
  static KeystashError no_username() { return KeystashError(std::nullopt); }
  static KeystashError keystore(keystore::KeystoreError error) { return KeystashError(std::move(error)); }

  // "could not resolve current username", or the keystore error's text.
  std::string message() const;
  const std::optional<keystore::KeystoreError>& keystore_error() const noexcept { return keystore_; }

 private:
  explicit KeystashError(std::optional<keystore::KeystoreError> error) : keystore_(std::move(error)) {}
  std::optional<keystore::KeystoreError> keystore_;
};

// The two stores the stash writes to and reads from. Tests put stand-ins
// here so that no test touches the user's own keyring.
struct Keystores {
  keystore::KeystoreOpener secret_service;
  keystore::KeystoreOpener file_vault;
  // The Secret Service on the session bus and the files under ~/.tresk/keystore.
  static Keystores system();
};

// Stores the passphrase under service "vantrel-passphrase" and
// passphrase_account(): in the Secret Service when one can be opened (a
// failed store there is final), else in the file keystore. Gives the
// backend's name (kBackendSecretService or kBackendFileVault).
std::expected<std::string_view, KeystashError> keystash_passphrase(std::span<const std::uint8_t> passphrase,
                                                                   const keystore::KeystoreOpener& open_secret_service,
                                                                   const keystore::KeystoreOpener& open_file_vault);
// The same with the real stores (session bus, ~/.tresk/keystore).
std::expected<std::string_view, KeystashError> keystash_passphrase(std::span<const std::uint8_t> passphrase);

}  // namespace tresk::daemon
