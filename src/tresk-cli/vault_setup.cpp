// `init` and the `passphrase` group: the commands that create the vault
// file or change what protects it. They work on the file themselves and
// never send a passphrase to the daemon.
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "tresk/base/fs.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/prompt.hpp"
#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/keystore.hpp"
#include "tresk/keystore/secret_service.hpp"

namespace tresk::cli {
namespace {

namespace method = proto::ipc::method;

// Sends `lock` when a socket exists; the answer does not matter.
void lock_running_daemon() {
  if (daemon_reachable()) (void)daemon_call(socket_path(), method::Lock{});
}

// Another process holds the file's writer lock: a daemon that has the vault
// unlocked, as a rule.
bool held_by_another_writer(const vault::VaultError& error) {
  return error.kind() == vault::VaultError::Kind::Io && error.io_code().value() == EWOULDBLOCK;
}

Outcome rotate(Context& ctx) {
  if (auto exists = require_vault_file(ctx); !exists) return exists;
  err_line("Enter CURRENT passphrase to open the vault.");
  auto current = read_passphrase(ctx.cli, false);
  if (!current) return std::unexpected(std::move(current.error()));
  auto opened = vault::Vault::open(ctx.vault_path, current->bytes());
  // A daemon with the vault unlocked keeps the file until it locks. The
  // current passphrase is checked on a read-only copy first, so that a typo
  // or an abandoned prompt leaves the daemon as it was.
  const bool daemon_holds_file = !opened && held_by_another_writer(opened.error()) && daemon_reachable();
  if (daemon_holds_file) {
    auto checked = vault::Vault::open(ctx.vault_path, current->bytes(), vault::VaultAccess::ReadOnly);
    if (!checked) return std::unexpected(checked.error().to_error());
  } else if (!opened) {
    return std::unexpected(opened.error().to_error());
  }
  err_line("Enter NEW passphrase.");
  auto fresh = read_new_passphrase_confirmed();
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  if (*fresh == *current) return std::unexpected(base::Error("new passphrase must differ from the current one"));
  // A daemon holding the vault unlocked would write its old-key copy over
  // the rotated file at its next save; it lets go of it first.
  lock_running_daemon();
  if (daemon_holds_file) {
    opened = vault::Vault::open(ctx.vault_path, current->bytes());
    if (!opened) return std::unexpected(opened.error().to_error());
  }
  if (auto done = opened->rotate_passphrase(fresh->bytes()); !done) return std::unexpected(done.error().to_error());
  if (daemon_reachable()) {
    (void)daemon_call(socket_path(), method::Lock{});
    err_line("Daemon locked. Re-run `tresk unlock` with the new passphrase.");
    err_line(
        "If you use keychain-stored passphrase, run `tresk passphrase restash-keychain` to refresh the keystore "
        "entry (Touch ID).");
  }
  out_line("Passphrase rotated.");
  return {};
}

std::expected<std::string, base::Error> current_user() {
  for (const char* name : {"USER", "LOGNAME"}) {
    if (const char* value = std::getenv(name); value && *value) return std::string(value);
  }
  return std::unexpected(base::Error("could not determine the current user name ($USER or $LOGNAME)"));
}

}  // namespace

// The passphrase into the Secret Service, or into the file store under
// ~/.tresk when no Secret Service can be reached.
Outcome store_passphrase_for_current_user(const base::SecretString& passphrase) {
  auto user = current_user();
  if (!user) return std::unexpected(std::move(user.error()));
  const auto service = keystore::kPassphraseService;
  if (auto secret_service = keystore::SecretServiceKeystore::open()) {
    auto stored = secret_service->put(service, *user, base::SecretBytes(passphrase.bytes().begin(), passphrase.bytes().end()));
    if (!stored) return std::unexpected(base::Error(stored.error().message()));
    out_line(fmt::format("Stored the vault passphrase in the Secret Service ({} / {}).", service, *user));
    return {};
  }
  auto dir = base::fs::tresk_dir();
  if (!dir) return std::unexpected(base::Error("could not determine $HOME"));
  auto files = keystore::FileVault::open(*dir / "keystore");
  if (!files) return std::unexpected(base::Error(files.error().message()));
  auto stored = files->put(service, *user, base::SecretBytes(passphrase.bytes().begin(), passphrase.bytes().end()));
  if (!stored) return std::unexpected(base::Error(stored.error().message()));
  out_line(fmt::format("Stored the vault passphrase in the file keystore under {}.", files->root().string()));
  return {};
}

namespace {

Outcome restash(Context& ctx) {
  if (auto exists = require_vault_file(ctx); !exists) return exists;
  err_line("Enter the CURRENT vault passphrase to refresh the keychain entry.");
  auto passphrase = read_passphrase(ctx.cli, false);
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  // Only a check: read-only, so that it also works while a daemon holds the file.
  if (auto opened = vault::Vault::open(ctx.vault_path, passphrase->bytes(), vault::VaultAccess::ReadOnly); !opened) {
    return std::unexpected(opened.error().to_error().context("verifying passphrase against the vault"));
  }
  if (auto stored = store_passphrase_for_current_user(*passphrase); !stored) {
    return std::unexpected(std::move(stored.error()).context("refreshing the OS keystore entry"));
  }
  out_line("Keychain entry refreshed. Touch ID / biometric unlock should work now.");
  return {};
}

}  // namespace

Outcome cmd_init(Context& ctx, const Init&) {
  if (auto held = refuse_if_daemon_holds_vault(ctx); !held) return held;
  auto passphrase = read_passphrase(ctx.cli, true);
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  // An empty passphrase would leave the vault open to anyone who reads it.
  if (passphrase->empty()) return std::unexpected(base::Error("passphrase must not be empty"));
  auto created = vault::Vault::init(ctx.vault_path, passphrase->bytes());
  if (!created) return std::unexpected(created.error().to_error());
  out_line(fmt::format("Vault initialized at {}", ctx.vault_path.string()));
  return {};
}

Outcome cmd_passphrase(Context& ctx, const Passphrase& command) {
  if (std::holds_alternative<passphrase::Rotate>(command.cmd)) return rotate(ctx);
  return restash(ctx);
}

}  // namespace tresk::cli
