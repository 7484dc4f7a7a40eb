// `backup export` and `backup import`: the vault's secrets to and from a
// file under a passphrase of its own. Both work on the vault file itself.
#include <fmt/format.h>

#include "tresk/cli/daemon.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/prompt.hpp"
#include "tresk/vault/backup.hpp"

namespace tresk::cli {
namespace {

namespace fs = std::filesystem;

// Fail leaves the switch and shares the last return, so a value outside the enumerators also ends
// up as the policy that refuses conflicts.
vault::ConflictPolicy policy_of(BackupConflictArg arg) {
  switch (arg) {
    case BackupConflictArg::Skip: return vault::ConflictPolicy::Skip;
    case BackupConflictArg::Overwrite: return vault::ConflictPolicy::Overwrite;
    case BackupConflictArg::Fail: break;
  }
  return vault::ConflictPolicy::Fail;
}

// Opens the vault read-only and, unlike the import, does not ask whether a daemon holds it, since
// nothing is written back to the vault file.
Outcome export_backup(Context& ctx, const backup::Export& command) {
  std::error_code ec;
  // Looks at the name itself without following a link, so a dangling symbolic link also counts as
  // existing. The test comes before the vault is opened and a passphrase is asked for, so a
  // refused export costs the user no typing.
  if (fs::symlink_status(command.out, ec).type() != fs::file_type::not_found && !ec && !command.force) {
    return std::unexpected(base::Error(fmt::format("{} already exists; pass --force to overwrite", command.out.string())));
  }
  auto opened = open_vault_offline(ctx, vault::VaultAccess::ReadOnly);
  if (!opened) return std::unexpected(std::move(opened.error()));
  err_line("Enter a SEPARATE passphrase for the backup bundle.");
  err_line("Writing it down in a password manager is strongly recommended.");
  // A new passphrase is asked for twice because a typing slip here would leave a bundle that
  // nobody can open; the import asks once, as a wrong one there merely fails.
  auto passphrase = read_new_passphrase_confirmed();
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  if (auto done = vault::export_backup(*opened, command.out, passphrase->bytes()); !done) {
    return std::unexpected(done.error().to_error());
  }
  out_line(fmt::format("Backup written to {}", command.out.string()));
  return {};
}

// Changes the vault file, so the daemon check has to come first: a daemon with this vault unlocked
// would write its own copy over the imported secrets at its next save. The vault is then opened
// with the default access, not the read-only one of the export.
Outcome import_backup(Context& ctx, const backup::Import& command) {
  if (auto held = refuse_if_daemon_holds_vault(ctx); !held) return held;
  auto opened = open_vault_offline(ctx);
  if (!opened) return std::unexpected(std::move(opened.error()));
  err_line("Enter the backup passphrase.");
  auto passphrase = prompt_hidden("Backup passphrase: ",
                                  "there is no terminal to ask for the backup's passphrase on; run this command from a "
                                  "terminal");
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto report = vault::import_backup(*opened, command.input, passphrase->bytes(), policy_of(command.on_conflict));
  if (!report) return std::unexpected(report.error().to_error());
  out_line(fmt::format("Import complete: {} added, {} overwritten, {} skipped.", report->added, report->overwritten,
                       report->skipped));
  return {};
}

}  // namespace

// The std::get throws if the command holds neither alternative, so a further subcommand needs a
// branch of its own before it.
Outcome cmd_backup(Context& ctx, const Backup& command) {
  if (const auto* e = std::get_if<backup::Export>(&command.cmd)) return export_backup(ctx, *e);
  return import_backup(ctx, std::get<backup::Import>(command.cmd));
}

}  // namespace tresk::cli
