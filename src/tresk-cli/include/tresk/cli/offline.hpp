#pragma once
// The tool's own access to the vault file: where it is, and opening it with
// the passphrase for the commands that work without the daemon.

#include <expected>
#include <filesystem>

#include "tresk/base/error.hpp"
#include "tresk/cli/cli.hpp"
#include "tresk/cli/dispatch.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::cli {

// HOME when set and not empty, else the user database's home directory, or
// "could not determine $HOME".
std::expected<std::filesystem::path, base::Error> home_dir();

// --vault / TRESK_VAULT_PATH unchanged (relative stays relative, no "~"
// expansion), else ~/.tresk/vault.tresk.
std::expected<std::filesystem::path, base::Error> resolve_vault_path(const Cli& cli);

// Fails, naming the path and `tresk init`, when there is no vault file at
// the run's vault path; run before any prompt for its passphrase.
std::expected<void, base::Error> require_vault_file(const Context& ctx);

// Reads the vault passphrase (no confirmation) and opens the vault file at
// the run's vault path. The passphrase is wiped before this returns. A
// command that only reads opens it read-only, so that it works while a
// daemon holds the file for writing.
std::expected<vault::Vault, base::Error> open_vault_offline(const Context& ctx,
                                                            vault::VaultAccess access = vault::VaultAccess::ReadWrite);

}  // namespace tresk::cli
