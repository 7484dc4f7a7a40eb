/*
 * Settles where the vault file lives and opens it directly from the command line. A path set in
 * Cli wins; otherwise one is built under the home directory. Opening runs in a fixed order,
 * existence check, then passphrase, then the vault itself, and the first failure ends it as a
 * base::Error.
 */
#include "tresk/cli/offline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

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
  // What `home / ".tresk" / "vault.tresk"` gives, spelt as text: every
  // command settles this path, and each `/` of a path re-splits it.
  std::string path = home->native();
  // The separator is added only when missing, so /home/ann and /home/ann/ both give
  // /home/ann/.tresk/vault.tresk.
  if (!path.empty() && path.back() != '/') path += '/';
  path += ".tresk/vault.tresk";
  return std::filesystem::path(std::move(path));
}

std::expected<void, base::Error> require_vault_file(const Context& ctx) {
  struct stat st{};
  // Only ENOENT is turned into an error here; any other stat failure, such as EACCES, passes and
  // is left to the caller's next step.
  if (::stat(ctx.vault_path.c_str(), &st) == 0 || errno != ENOENT) return {};
  const std::error_code code(ENOENT, std::system_category());
  return std::unexpected(base::Error(fmt::format("no vault at {}; run `tresk init` to create one, or point --vault "
                                                 "(or TRESK_VAULT_PATH) at an existing vault",
                                                 ctx.vault_path.string()),
                                     code));
}

std::expected<vault::Vault, base::Error> open_vault_offline(const Context& ctx, vault::VaultAccess access) {
  // Checked before the prompt, so nobody types a passphrase for a vault that does not exist.
  if (auto exists = require_vault_file(ctx); !exists) return std::unexpected(std::move(exists.error()));
  auto passphrase = read_passphrase(ctx.cli, false);
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto opened = vault::Vault::open(ctx.vault_path, passphrase->bytes(), access);
  if (!opened) return std::unexpected(opened.error().to_error());
  return std::move(*opened);
}

}  // namespace tresk::cli
