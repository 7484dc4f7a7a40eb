// The arms that only pick an entry point of the installer, the maintenance
// tools or the self-update. Those not built yet answer that they are not
// available in this build: never a silent success.
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"

namespace tresk::cli {

Outcome cmd_install(Context& ctx, const Install& command) {
  if (command.browser) return std::unexpected(base::Error("browser autofill is macOS-only in this version"));
  // `--uninstall` only modifies `--browser`; alone it must not fall through
  // to a full install.
  if (command.uninstall) {
    return std::unexpected(base::Error("--uninstall only applies to --browser; nothing was installed or removed"));
  }
  if (command.baseline_only) return install_rebaseline_only();
  if (command.service_only) return install_service_only();
  if (command.claude_only) return install_wire_claude_only();
  if (command.client) return clients_run(*command.client, command.no_rules);
  return install_run(ctx, command.force, command.no_keychain, command.allow_homebrew_clobber, command.no_autoupdate);
}

Outcome cmd_doctor(Context& ctx, const Doctor& command) {
  if (command.client) {
    auto ok = clients_doctor(*command.client);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (!*ok) return std::unexpected(base::Error("client wiring check failed"));
    return {};
  }
  if (!command.secrets) {
    auto all = doctor_run(ctx, command.json);
    if (!all) return std::unexpected(std::move(all.error()));
    if (!*all) return std::unexpected(base::Error("one or more doctor checks failed"));
    return {};
  }
  if (!daemon_reachable()) {
    return std::unexpected(base::Error(
        "the daemon is not running — start the Vantrel app (or `tresk unlock`) so the vault can be read"));
  }
  auto all = tidy_run(ctx.vault_path, command.fix);
  if (!all) return std::unexpected(std::move(all.error()));
  if (!*all) return std::unexpected(base::Error("one or more repairs failed"));
  return {};
}

Outcome cmd_setup(Context&, const Setup& command) { return setup_run(command.no_first_secret); }

Outcome cmd_autoupdate(Context&, const Autoupdate& command) { return autoupdate_dispatch(command.cmd); }

}  // namespace tresk::cli
