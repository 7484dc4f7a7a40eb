/*
 * Stores a passphrase in the Secret Service, or in the file vault when the Secret Service cannot
 * be opened, and returns the name of the backend that took it. The account comes from
 * passphrase_account and is settled before either store is opened; a lookup must use the same
 * function to find the entry again. The openers are parameters, and the overload without them
 * passes the system's own.
 */
#include "tresk/daemon/keystash.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tresk/base/unicode.hpp"
#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/secret_service.hpp"

namespace tresk::daemon {
namespace {

std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !base::unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> database_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, so a fixed 16384 bytes stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so both
  // are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || *found->pw_name == '\0' || !base::unicode::is_valid_utf8(found->pw_name))
    return std::nullopt;
  return std::string(found->pw_name);
}

}  // namespace

std::optional<std::string> passphrase_account() {
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    // An unset, empty or non-UTF-8 variable falls through to the next one.
    if (auto value = usable_env(name)) return value;
  }
  return database_name();
}

std::string KeystashError::message() const {
  return keystore_ ? keystore_->message() : std::string("could not resolve current username");
}

std::expected<std::string_view, KeystashError> keystash_passphrase(std::span<const std::uint8_t> passphrase,
                                                                   const keystore::KeystoreOpener& open_secret_service,
                                                                   const keystore::KeystoreOpener& open_file_vault) {
  const auto account = passphrase_account();
  if (!account) return std::unexpected(KeystashError::no_username());
  // put takes the secret by value, so a copy is made only once a store is open to receive it.
  auto secret = [&] { return base::SecretBytes(passphrase.begin(), passphrase.end()); };
  if (auto service = open_secret_service()) {
    auto stored = (*service)->put(keystore::kPassphraseService, *account, secret());
    // Only a failed open leads to the file vault; a failed put ends here with its error.
    if (!stored) return std::unexpected(KeystashError::keystore(std::move(stored.error())));
    return kBackendSecretService;
  }
  auto files = open_file_vault();
  if (!files) return std::unexpected(KeystashError::keystore(std::move(files.error())));
  auto stored = (*files)->put(keystore::kPassphraseService, *account, secret());
  if (!stored) return std::unexpected(KeystashError::keystore(std::move(stored.error())));
  return kBackendFileVault;
}

Keystores Keystores::system() {
  // Each opener runs only when called, so the file vault is not touched while the Secret Service
  // opens.
  auto open_service = []() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
    auto ks = keystore::SecretServiceKeystore::open();
    if (!ks) return std::unexpected(std::move(ks.error()));
    return std::make_unique<keystore::SecretServiceKeystore>(std::move(*ks));
  };
  auto open_files = []() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
    auto fv = keystore::FileVault::default_at_home();
    if (!fv) return std::unexpected(std::move(fv.error()));
    return std::make_unique<keystore::FileVault>(std::move(*fv));
  };
  return Keystores{open_service, open_files};
}

std::expected<std::string_view, KeystashError> keystash_passphrase(std::span<const std::uint8_t> passphrase) {
  const Keystores stores = Keystores::system();
  return keystash_passphrase(passphrase, stores.secret_service, stores.file_vault);
}

}  // namespace tresk::daemon
