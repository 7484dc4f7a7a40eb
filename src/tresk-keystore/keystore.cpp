/*
 * Looks up a secret in the Secret Service first and in the file store second. `linux_keystore_get`
 * only builds the two openers; `get_with_fallback` decides whether each is called, so the file
 * store is not opened, nor its directory created, when the first answer is final.
 */
#include "tresk/keystore/keystore.hpp"

#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/secret_service.hpp"

namespace tresk::keystore {

std::expected<base::SecretBytes, KeystoreError> get_with_fallback(std::string_view service, std::string_view account,
                                                                   const KeystoreOpener& open_secret_service,
                                                                   const KeystoreOpener& open_file_vault) {
  if (auto secret_service = open_secret_service()) {
    auto found = (*secret_service)->get(service, account);
    // A locked item, for instance, comes back as Platform and ends the lookup here, so a file item
    // cannot silently answer in its place.
    if (found || found.error().kind() != KeystoreError::Kind::NotFound) return found;
  }
  auto file_vault = open_file_vault();
  if (!file_vault) return std::unexpected(std::move(file_vault).error());
  return (*file_vault)->get(service, account);
}

std::expected<base::SecretBytes, KeystoreError> linux_keystore_get(std::string_view service, std::string_view account,
                                                                    const LookupOptions& options) {
  const KeystoreOpener open_secret_service = []() -> std::expected<std::unique_ptr<Keystore>, KeystoreError> {
    auto opened = SecretServiceKeystore::open();
    if (!opened) return std::unexpected(std::move(opened).error());
    return std::make_unique<SecretServiceKeystore>(std::move(*opened));
  };
  // Capturing `options` by reference is enough because the opener is called before this function
  // returns.
  const KeystoreOpener open_file_vault = [&]() -> std::expected<std::unique_ptr<Keystore>, KeystoreError> {
    auto opened = options.home ? FileVault::default_at_home(*options.home) : FileVault::default_at_home();
    if (!opened) return std::unexpected(std::move(opened).error());
    return std::make_unique<FileVault>(std::move(*opened));
  };
  return get_with_fallback(service, account, open_secret_service, open_file_vault);
}

}  // namespace tresk::keystore
