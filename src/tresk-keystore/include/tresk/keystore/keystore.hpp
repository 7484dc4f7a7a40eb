#pragma once
// The OS keystore: small secrets kept outside the vault, named by a service
// and an account. Two stores implement `Keystore`: the freedesktop Secret
// Service (secret_service.hpp) and a directory of private files
// (file_vault.hpp). Reads go to the Secret Service first and the files second
// (`linux_keystore_get`); there is no combined write, a caller that wants a
// fallback for writing calls one store and then the other.
//
// Every call blocks the calling thread (D-Bus round trips, and an unlock
// prompt for as long as the user leaves it open). Callers on an asynchronous
// runtime run them on its pool for blocking work.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/keystore/error.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::keystore {

// The one item the system keeps: the vault passphrase, under this service and
// the current user's name as the account.
inline constexpr std::string_view kPassphraseService = "vantrel-passphrase";

class Keystore {
 public:
  virtual ~Keystore() = default;

  // The secret stored under (service, account), or NotFound.
  virtual std::expected<base::SecretBytes, KeystoreError> get(std::string_view service, std::string_view account) = 0;

  // Stores `secret` under (service, account), replacing what was there. The
  // buffer is taken over and wiped whatever the outcome.
  virtual std::expected<void, KeystoreError> put(std::string_view service, std::string_view account,
                                                 base::SecretBytes secret) = 0;
};

using KeystoreOpener = std::function<std::expected<std::unique_ptr<Keystore>, KeystoreError>()>;

// The read rule of `linux_keystore_get`, over injectable stores: when the
// Secret Service opens, its secret or any failure but NotFound is final;
// when it does not open (that error is dropped) or lacks the item, the file
// store answers, and its failure to open is the result.
std::expected<base::SecretBytes, KeystoreError> get_with_fallback(std::string_view service, std::string_view account,
                                                                   const KeystoreOpener& open_secret_service,
                                                                   const KeystoreOpener& open_file_vault);

struct LookupOptions {
  // The home directory whose ~/.tresk/keystore holds the file items; absent:
  // $HOME, else the user database.
  std::optional<std::filesystem::path> home;
};

// Reads one item from the Secret Service on the session bus, falling back to
// the file store under the home directory.
std::expected<base::SecretBytes, KeystoreError> linux_keystore_get(std::string_view service, std::string_view account,
                                                                    const LookupOptions& options = {});

}  // namespace tresk::keystore
