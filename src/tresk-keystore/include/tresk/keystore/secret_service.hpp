#pragma once
// The freedesktop Secret Service on the D-Bus session bus, through libsecret.
// Items it writes go to the collection with the alias "default", labelled
// "Vantrel", with the attributes service, account and application="vantrel"
// and the content type "text/plain". Secrets travel only over an encrypted
// (dh-ietf1024-sha256-aes128-cbc-pkcs7) session: a service that offers only
// plain transfer is refused at open.
//
// Every call blocks, an unlock prompt for as long as the user leaves it open.
// One instance must not be used by two threads at once; open one per task.

#include <expected>
#include <memory>
#include <string_view>

#include "tresk/keystore/keystore.hpp"

namespace tresk::keystore {

class SecretServiceKeystore final : public Keystore {
 public:
  // Connects to the session bus and opens an encrypted session; Platform with
  // the client's text when no Secret Service can be reached. Also the probe
  // for "is an OS keystore usable".
  static std::expected<SecretServiceKeystore, KeystoreError> open();

  SecretServiceKeystore(SecretServiceKeystore&&) noexcept;
  SecretServiceKeystore& operator=(SecretServiceKeystore&&) noexcept;
  ~SecretServiceKeystore() override;

  // Searches every collection; prefers an unlocked match, unlocking a locked
  // one (possibly through a prompt) when that is all there is.
  std::expected<base::SecretBytes, KeystoreError> get(std::string_view service, std::string_view account) override;
  // Creates the item in the default collection (unlocking it first if
  // needed), replacing an item with the same attributes.
  std::expected<void, KeystoreError> put(std::string_view service, std::string_view account,
                                         base::SecretBytes secret) override;

 private:
  struct Connection;
  explicit SecretServiceKeystore(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace tresk::keystore
