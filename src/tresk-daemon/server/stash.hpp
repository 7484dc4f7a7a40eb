#pragma once
// The passphrase stash as the set-up and rotation handlers use it: every
// keystore call runs on the blocking pool, never under the state lock, and
// a failure is reported as a value for the handler to log or answer.

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"
#include "tresk/daemon/dispatch.hpp"
#include "tresk/daemon/keystash.hpp"
#include "tresk/keystore/error.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::daemon::server {

// The unlock outcome when nothing was stored.
inline constexpr std::string_view kNoKeychain = "no_keychain";

// The call's stores, or the system's.
std::shared_ptr<const Keystores> keystores_of(const Call& call);

// Stores the passphrase (keystash_passphrase); the backend's name, or the
// error's text. The passphrase copy the pool works on is wiped.
asio::awaitable<std::expected<std::string, std::string>> stash_passphrase(const Call& call,
                                                                          const base::SecretString& passphrase);

// The unlock outcome of a set-up request: "no_keychain" for `interactive`
// without touching the keystore; else the stash's backend name, or, when
// the stash fails, "no_keychain" after a warning `warning` with the error.
asio::awaitable<std::string> stash_for_unlock_method(const Call& call, proto::ipc::WizardUnlockMethod method,
                                                     const base::SecretString& passphrase, std::string_view warning);

// The stashed passphrase of passphrase_account(): the Secret Service first,
// then the file store. NotFound when no account name can be found.
asio::awaitable<std::expected<base::SecretBytes, keystore::KeystoreError>> read_stash(const Call& call);

// Whether a Secret Service connection can be opened (closed again at once).
asio::awaitable<bool> secret_service_usable(const Call& call);

}  // namespace tresk::daemon::server
