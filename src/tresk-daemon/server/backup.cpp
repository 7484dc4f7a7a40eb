// Backup and passphrase methods: work on the unlocked vault as a whole, for
// the CLI and the app only (the dispatcher's role rule). A locked vault is audited as denied and a vault
// error as error, and neither is classified by its wording.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/stash.hpp"
#include "tresk/base/log.hpp"
#include "tresk/vault/backup.hpp"

namespace tresk::daemon::server {

namespace ipc = proto::ipc;

namespace {

constexpr std::string_view kTarget = "treskd::backup";

// Recorded as the names held by an exported backup, so taint checks treat
// the file like a rendered one.
constexpr std::string_view kBackupMarker = "<tresk vault backup bundle>";

bool is_absolute_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<vault::ConflictPolicy> conflict_policy(std::string_view text) {
  if (text == "fail") return vault::ConflictPolicy::Fail;
  if (text == "skip") return vault::ConflictPolicy::Skip;
  if (text == "overwrite") return vault::ConflictPolicy::Overwrite;
  return std::nullopt;
}

// A failed vault step of these handlers: audited, then `locked` or `internal`.
asio::awaitable<Outcome> step_failure(Call& call, std::string_view action, const VaultStepError& e) {
  if (e.is_locked()) {
    co_await audit(call, std::nullopt, action, "denied");
    co_return vault_locked();
  }
  co_await audit(call, std::nullopt, action, "error");
  co_return err(ErrorCode::Internal, e.message());
}

asio::awaitable<Outcome> refuse_input(Call& call, std::string_view action, std::string_view message) {
  co_await audit(call, std::nullopt, action, "denied");
  co_return err(ErrorCode::BadRequest, message);
}

}  // namespace

asio::awaitable<Outcome> handle(Call& call, m::BackupExport& p) {
  if (!is_absolute_text(p.dest))
    co_return co_await refuse_input(call, "backup_export", "dest must be an absolute path");
  std::error_code ec;
  if (!p.force && std::filesystem::exists(p.dest, ec))
    co_return co_await refuse_input(call, "backup_export", "destination already exists; pass force=true to overwrite");
  // A backup sealed under an empty passphrase would open for anyone who
  // finds the file.
  if (p.backup_passphrase.empty())
    co_return co_await refuse_input(call, "backup_export", "backup passphrase must not be empty");

  // The backup key is derived first, outside the vault's lock (a backup's
  // derivation costs seconds); a locked vault is refused before that.
  if (!co_await call.state->touch_and_is_unlocked())
    co_return co_await step_failure(call, "backup_export", VaultStepError::locked());
  auto key_step = [&passphrase = p.backup_passphrase] { return vault::derive_backup_key(passphrase.bytes()); };
  auto key = co_await call.state->derive(key_step);
  if (!key) co_return co_await step_failure(call, "backup_export", VaultStepError::failed(key.error().message()));
  auto step = [&dest = p.dest, &key = *key](vault::Vault& v) { return vault::export_backup_with(v, dest, key); };
  auto exported = co_await call.state->with_vault_mut(step);
  if (!exported) co_return co_await step_failure(call, "backup_export", exported.error());

  std::vector<std::string> names{std::string(kBackupMarker)};
  auto registered = co_await call.state->register_rendered(p.dest, std::move(names));
  if (!registered) base::log::warn(kTarget, "backup_export: could not record the backup file", {{"dest", p.dest}});
  co_await audit(call, std::nullopt, "backup_export", "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{std::move(p.dest)}};
}

asio::awaitable<Outcome> handle(Call& call, m::BackupImport& p) {
  if (!is_absolute_text(p.src)) co_return co_await refuse_input(call, "backup_import", "src must be an absolute path");
  const auto policy = conflict_policy(p.on_conflict);
  if (!policy) {
    const std::string message = fmt::format("on_conflict must be fail|skip|overwrite, got '{}'", p.on_conflict);
    co_return co_await refuse_input(call, "backup_import", message);
  }

  // Read, checked and opened under the backup's own key before the vault is
  // touched: a hostile file's derivation holds up no other request.
  if (!co_await call.state->touch_and_is_unlocked())
    co_return co_await step_failure(call, "backup_import", VaultStepError::locked());
  auto open_step = [&src = p.src, &passphrase = p.backup_passphrase] {
    return vault::open_backup(src, passphrase.bytes());
  };
  auto opened = co_await call.state->derive(open_step);
  if (!opened)
    co_return co_await step_failure(call, "backup_import", VaultStepError::failed(opened.error().message()));
  auto step = [backup = std::move(*opened), policy = *policy](vault::Vault& v) mutable {
    return vault::merge_backup(v, std::move(backup), policy);
  };
  auto report = co_await call.state->with_vault_mut(step);
  if (!report) co_return co_await step_failure(call, "backup_import", report.error());
  co_await audit(call, std::nullopt, "backup_import", "ok");
  co_return ipc::ResponseBody{ipc::result::BackupImportReport{report->added, report->overwritten, report->skipped}};
}

asio::awaitable<Outcome> handle(Call& call, m::RotatePassphrase& p) {
  if (p.new_passphrase.empty())
    co_return co_await refuse_input(call, "passphrase_rotate", "new passphrase must not be empty");

  // The new key is derived outside the vault's lock, then swapped in.
  auto params_step = [](vault::Vault& v) { return v.kdf_params(); };
  auto params = co_await call.state->with_vault_mut(params_step);
  if (!params) co_return co_await step_failure(call, "passphrase_rotate", params.error());
  auto derive_step = [&passphrase = p.new_passphrase, params = *params] {
    return vault::Vault::derive_new_kek(passphrase.bytes(), params);
  };
  auto derived = co_await call.state->derive(derive_step);
  if (!derived)
    co_return co_await step_failure(call, "passphrase_rotate", VaultStepError::failed(derived.error().message()));
  auto step = [kek = std::move(*derived)](vault::Vault& v) mutable { return v.rotate_passphrase_to(std::move(kek)); };
  auto rotated = co_await call.state->with_vault_mut(step);
  if (!rotated) co_return co_await step_failure(call, "passphrase_rotate", rotated.error());
  co_await call.state->lock();

  // A stash left on the old passphrase would keep a retired secret in the
  // keystore and fail every later keystore unlock; replace it when there
  // is one. No stash is created for a user who never asked for one.
  if (co_await read_stash(call)) {
    auto stored = co_await stash_passphrase(call, p.new_passphrase);
    if (!stored)
      base::log::warn(kTarget, "rotate_passphrase: keystore stash refresh failed", {{"error", stored.error()}});
  }
  co_await audit(call, std::nullopt, "passphrase_rotate", "ok");
  co_return ipc::ResponseBody{ipc::result::Ok{std::string("vault locked \u2014 unlock with the new passphrase")}};
}

}  // namespace tresk::daemon::server
