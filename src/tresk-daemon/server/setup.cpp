// First run and keystore methods: what the machine offers, creating or
// opening the vault on first run, and keeping the passphrase in the OS
// keystore. The dispatcher admits only the CLI and the app.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/install_marker.hpp"
#include "server/probes.hpp"
#include "server/stash.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

// Log target of the warnings logged in these handlers.
constexpr std::string_view kTarget = "treskd::setup";
constexpr std::string_view kMismatch = "passphrase did not match the existing vault";
constexpr std::string_view kNoVaultFile = "vault file does not exist \u2014 run `tresk setup` first";

// The error_code overload does not throw. A path that cannot be examined counts as no vault, so
// RestashKeychain and TryAutoRestash then answer BadRequest instead of going on to open it.
bool vault_file_exists(const State& state) {
  std::error_code ec;
  return std::filesystem::exists(state.vault_path(), ec) && !ec;
}

// The marker follows the outcome: "no_keychain" when nothing was stored,
// else "keychain". A failed write is only logged.
void update_install_marker(const State& state, std::string_view outcome, std::string_view warning) {
  // Without a marker directory nothing is written and nothing is logged; the caller's answer stays
  // the same.
  const auto dir = marker_dir(state.vault_path());
  if (!dir) return;
  const std::string_view mode = outcome == kNoKeychain ? "no_keychain" : "keychain";
  // The flag follows the outcome, not the requested method. A Biometric request whose passphrase
  // ended up in the file store has the outcome "file_vault" and is recorded as mode "keychain"
  // with the flag false.
  auto written = write_install_marker(*dir, mode, outcome == "biometric");
  if (!written) base::log::warn(kTarget, warning, {{"error", written.error()}});
}

}  // namespace

// Reads nothing from inside the vault, so it answers before a vault exists and while one is
// locked. A marker lookup that fails is reported as never installed.
asio::awaitable<Outcome> handle(Call& call, m::Capabilities&) {
  ipc::result::Capabilities caps;
  caps.os = "linux";
  caps.arch = "x86_64";
  caps.vault_present = vault_file_exists(*call.state);
  caps.ever_installed = marker_present(marker_dir(call.state->vault_path())).value_or(false);
  // Tells whether the Secret Service answers, not whether a stash would succeed: with the service
  // down this is false, yet stashing can still end in the file store.
  caps.os_keystore_usable = co_await secret_service_usable(call);
  caps.biometric_keystore = false;
  co_await audit(call, std::nullopt, "capabilities", "ok");
  co_return ipc::ResponseBody{std::move(caps)};
}

// Opens or creates the vault, stashes the passphrase, adds the optional first secret, then probes
// the client registrations. Every way out writes its audit row before it returns, so a new early
// return needs one too.
asio::awaitable<Outcome> handle(Call& call, m::FirstRunCommit& p) {
  ipc::result::FirstRunResult out;
  // init_or_unlock consumes its argument, while p.passphrase is needed again for the stash below;
  // hence the copy.
  base::SecretString passphrase = p.passphrase;
  auto opened = co_await call.state->init_or_unlock(std::move(passphrase));
  if (!opened) {
    // A vault that exists but does not open with this passphrase is audited as "denied"; other
    // failures are audited as "error" and carry their own message.
    if (opened.error().kind() == UnlockError::Kind::BadPassphrase) {
      co_await audit(call, std::nullopt, "first_run_commit", "denied");
      co_return err(ErrorCode::BadPassphrase, kMismatch);
    }
    co_await audit(call, std::nullopt, "first_run_commit", "error");
    co_return err(ErrorCode::Internal, opened.error().message());
  }
  // True when this call created the vault, false when it opened one that was already there.
  out.vault_initialized = *opened;
  // Stashing waits until the vault has accepted the passphrase, so a mistyped one cannot replace a
  // good keystore entry. A failed stash yields "no_keychain" and the request carries on.
  out.unlock_outcome = co_await stash_for_unlock_method(call, p.unlock_method, p.passphrase,
                                                        "first_run_commit: keystore stash failed; degrading");

  // The vault and the stash stay as they are when the first secret fails.
  if (p.first_secret) {
    auto& first = *p.first_secret;
    auto value = base::base64_decode_secret(first.value_b64.view());
    if (!value) {
      co_await audit(call, std::nullopt, "first_run_commit", "error");
      co_return err(ErrorCode::BadRequest, "first_secret.value_b64 is not valid base64");
    }
    // The step owns what it needs. The name is copied, not moved, because the failure path below
    // still audits under it; the decoded value is moved in and on into the vault.
    auto step = [name = first.name, kind = first.kind, purpose = first.purpose,
                 bytes = std::move(*value)](vault::Vault& v) mutable {
      return v.add(name, kind, std::nullopt, std::move(purpose), std::move(bytes));
    };
    auto added = co_await call.state->with_vault_mut(step);
    if (!added) {
      // The stash was awaited since the vault was opened, and the vault can have been locked
      // meanwhile. Being unlocked above is therefore no guarantee here.
      if (added.error().is_locked()) {
        co_await audit(call, std::nullopt, "first_run_commit", "denied");
        co_return err(ErrorCode::Locked, "vault re-locked between init and first_secret add");
      }
      // This row carries the secret's name, unlike the other rows of this method, so a refused
      // duplicate can be traced to its entry.
      std::optional<std::string> name = first.name;
      co_await audit(call, std::move(name), "first_run_commit", "error");
      co_return err(ErrorCode::Internal, added.error().message());
    }
    out.first_secret_added = true;
  }

  // A probe that cannot tell counts as not registered and does not fail the first run.
  const auto home = base::fs::home_dir();
  out.hooks_registered = hooks_registered(home).value_or(false);
  out.mcp_registered = mcp_registered(home).value_or(false);
  co_await audit(call, std::nullopt, "first_run_commit", "ok");
  co_return ipc::ResponseBody{std::move(out)};
}

// Checks the typed passphrase against the vault, stores it by the chosen method and records the
// result in the install marker. As a side effect a locked vault is left unlocked.
asio::awaitable<Outcome> handle(Call& call, m::RestashKeychain& p) {
  // init_or_unlock creates a vault where there is none, so this check must come first: a restash
  // may only work on an existing vault.
  if (!vault_file_exists(*call.state)) {
    co_await audit(call, std::nullopt, "restash_keychain", "error");
    co_return err(ErrorCode::BadRequest, kNoVaultFile);
  }
  base::SecretString passphrase = p.passphrase;
  auto opened = co_await call.state->init_or_unlock(std::move(passphrase));
  if (!opened) {
    if (opened.error().kind() == UnlockError::Kind::BadPassphrase) {
      co_await audit(call, std::nullopt, "restash_keychain", "denied");
      co_return err(ErrorCode::BadPassphrase, kMismatch);
    }
    co_await audit(call, std::nullopt, "restash_keychain", "error");
    co_return err(ErrorCode::Internal, opened.error().message());
  }
  std::string outcome = co_await stash_for_unlock_method(call, p.unlock_method, p.passphrase,
                                                         "restash_keychain: keystore stash failed; degrading");
  // Has to run before `outcome` is moved into the answer. A stash that degraded to "no_keychain"
  // is written to the marker as such and still audited "ok".
  update_install_marker(*call.state, outcome, "restash_keychain: install marker write failed (non-fatal)");
  co_await audit(call, std::nullopt, "restash_keychain", "ok");
  co_return ipc::ResponseBody{ipc::result::RestashResult{std::move(outcome)}};
}

// Reports two sources side by side: the marker for what was configured, the keystore for what is
// there now. They can disagree, for instance when the entry was removed after the marker was
// written.
asio::awaitable<Outcome> handle(Call& call, m::UnlockMethodStatus&) {
  ipc::result::UnlockMethodStatus out;
  auto marker = marker_content(marker_dir(call.state->vault_path()));
  out.configured_mode = std::move(marker.unlock_mode);
  out.configured_biometric = marker.biometric;
  // The secret read is wiped with `stashed` right here.
  auto stashed = co_await read_stash(call);
  // Any read failure gives false here, whether the entry is absent or the stores could not be
  // reached.
  out.keystore_entry_present = stashed.has_value();
  out.biometric_available = false;
  out.os = "linux";
  co_await audit(call, std::nullopt, "unlock_method_status", "ok");
  co_return ipc::ResponseBody{std::move(out)};
}

// Does the work of RestashKeychain with the passphrase already in the keystore instead of a typed
// one: read, check, open the vault, store again, write the marker.
asio::awaitable<Outcome> handle(Call& call, m::TryAutoRestash& p) {
  if (!vault_file_exists(*call.state)) {
    co_await audit(call, std::nullopt, "try_auto_restash", "error");
    co_return err(ErrorCode::BadRequest, kNoVaultFile);
  }
  auto stashed = co_await read_stash(call);
  // Every read error ends as NotFound, since the remedy for the user is the same: type the
  // passphrase.
  if (!stashed) {
    co_await audit(call, std::nullopt, "try_auto_restash", "denied");
    co_return err(ErrorCode::NotFound, "no keystore entry to repair \u2014 type the passphrase manually");
  }
  // The keystore returns raw bytes, so they are checked before they are used as a text passphrase.
  // Bytes such as ff fe stop here with Internal and never reach the vault.
  if (!base::unicode::is_valid_utf8(base::as_view(*stashed))) {
    co_await audit(call, std::nullopt, "try_auto_restash", "error");
    co_return err(ErrorCode::Internal, "keystore entry is not valid UTF-8 \u2014 type the passphrase manually");
  }
  // This one is kept for the stash; `attempt` is the copy that init_or_unlock consumes.
  const base::SecretString passphrase(base::as_view(*stashed));
  base::SecretString attempt = passphrase;
  auto opened = co_await call.state->init_or_unlock(std::move(attempt));
  if (!opened) {
    // The entry is stale, for instance because the vault's passphrase was changed elsewhere. It is
    // left in the keystore unchanged.
    if (opened.error().kind() == UnlockError::Kind::BadPassphrase) {
      co_await audit(call, std::nullopt, "try_auto_restash", "denied");
      co_return err(ErrorCode::BadPassphrase,
                    "keystore passphrase doesn't match the vault \u2014 type the current passphrase manually");
    }
    co_await audit(call, std::nullopt, "try_auto_restash", "error");
    co_return err(ErrorCode::Internal, opened.error().message());
  }
  std::string outcome = co_await stash_for_unlock_method(call, p.unlock_method, passphrase,
                                                         "try_auto_restash: keystore stash failed; degrading");
  update_install_marker(*call.state, outcome, "try_auto_restash: install marker write failed (non-fatal)");
  co_await audit(call, std::nullopt, "try_auto_restash", "ok");
  co_return ipc::ResponseBody{ipc::result::RestashResult{std::move(outcome)}};
}

}  // namespace tresk::daemon::server
