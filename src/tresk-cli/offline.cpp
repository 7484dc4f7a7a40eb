#include "tresk/cli/offline.hpp"

#include "tresk/base/fs.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {

std::expected<std::filesystem::path, base::Error> home_dir() {
  if (auto home = base::fs::home_dir()) return *home;
  return std::unexpected(base::Error("could not determine $HOME"));
}

std::expected<std::filesystem::path, base::Error> resolve_vault_path(const Cli& cli) {
  if (cli.vault) return *cli.vault;
  auto home = home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  return *home / ".tresk" / "vault.tresk";
}

std::expected<vault::Vault, base::Error> open_vault_offline(const Context& ctx, vault::VaultAccess access) {
  auto passphrase = read_passphrase(ctx.cli, false);
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto opened = vault::Vault::open(ctx.vault_path, passphrase->bytes(), access);
  if (!opened) return std::unexpected(opened.error().to_error());
  return std::move(*opened);
}

}  // namespace tresk::cli
