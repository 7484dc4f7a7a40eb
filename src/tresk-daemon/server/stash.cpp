/*
 * Moves the keystore work of the handlers off the event loop and hands its results back as values.
 * Each coroutine picks its stores with keystores_of, captures them by value in a closure and
 * awaits run_blocking. stash_for_unlock_method builds on stash_passphrase and folds a failure into
 * an outcome, while read_stash passes the error on to its caller.
 */
#include "server/stash.hpp"

#include <utility>

#include "server/blocking.hpp"
#include "tresk/base/log.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::daemon::server {

namespace {
constexpr std::string_view kTarget = "treskd::keystash";
}  // namespace

// Stores set on the call win, which lets a test supply its own. Otherwise one system set, built on
// first use, is shared by all calls.
std::shared_ptr<const Keystores> keystores_of(const Call& call) {
  if (call.keystores) return call.keystores;
  static const auto system = std::make_shared<const Keystores>(Keystores::system());
  return system;
}

asio::awaitable<std::expected<std::string, std::string>> stash_passphrase(const Call& call,
                                                                          const base::SecretString& passphrase) {
  // Captured by value: the closure keeps the stores alive and has its own passphrase while it runs
  // on the pool.
  auto work = [stores = keystores_of(call), secret = passphrase]() -> std::expected<std::string, std::string> {
    auto stored = keystash_passphrase(secret.bytes(), stores->secret_service, stores->file_vault);
    if (!stored) return std::unexpected(stored.error().message());
    return std::string(*stored);
  };
  co_return co_await run_blocking(work);
}

asio::awaitable<std::string> stash_for_unlock_method(const Call& call, proto::ipc::WizardUnlockMethod method,
                                                     const base::SecretString& passphrase, std::string_view warning) {
  if (method == proto::ipc::WizardUnlockMethod::Interactive) co_return std::string(kNoKeychain);
  auto stored = co_await stash_passphrase(call, passphrase);
  // The caller gets the same "no_keychain" as for Interactive; only the log tells the two apart.
  if (!stored) {
    base::log::warn(kTarget, warning, {{"error", stored.error()}});
    co_return std::string(kNoKeychain);
  }
  co_return std::move(*stored);
}

asio::awaitable<std::expected<base::SecretBytes, keystore::KeystoreError>> read_stash(const Call& call) {
  auto work = [stores = keystores_of(call)]() -> std::expected<base::SecretBytes, keystore::KeystoreError> {
    const auto account = passphrase_account();
    if (!account) return std::unexpected(keystore::KeystoreError::not_found("no account name"));
    return keystore::get_with_fallback(keystore::kPassphraseService, *account, stores->secret_service,
                                       stores->file_vault);
  };
  co_return co_await run_blocking(work);
}

asio::awaitable<bool> secret_service_usable(const Call& call) {
  // Tries the Secret Service alone, without the file fallback.
  auto work = [stores = keystores_of(call)] { return stores->secret_service().has_value(); };
  co_return co_await run_blocking(work);
}

}  // namespace tresk::daemon::server
