#pragma once
// The maintenance commands' entry points: the secrets completeness scan and
// its repairs run through the daemon (`doctor --secrets [--fix]`), the
// installation checks (`doctor`), and the agent manifest block.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/cli/dispatch.hpp"
#include "tresk/cli/value_lists.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::cli {

// Lists every secret through the daemon, prints each finding of the scan
// and, with `fix`, applies the high-confidence repairs that need no value
// from the user, each checked against the secret as the daemon describes it
// just before. True when nothing needed fixing or every repair attempted
// (and every value-needing one) is done; the vault path is not used — the
// daemon serves the vault.
std::expected<bool, base::Error> tidy_run(const std::filesystem::path& vault, bool fix);

// The program `name` beside the running tresk: where `tresk install` put
// the set it belongs to.
std::filesystem::path installed_program(std::string_view name);

// `install --client`: the MCP server entry in that client's file (and,
// unless `no_rules`, the agent rules block in ./AGENTS.md); for generic, the
// snippet to paste.
std::expected<void, base::Error> clients_run(clients::Client client, bool no_rules);

// `doctor --client`: one line saying whether the client runs an existing
// tresk-mcp; true when it does (and for generic, which has nothing to check).
std::expected<bool, base::Error> clients_doctor(clients::Client client);

// `tresk doctor`: the installation checks — programs, peer baseline, login
// script, user service, vault, daemon, Claude Code registration — one line
// each (or one JSON document); true when all pass.
std::expected<bool, base::Error> doctor_run(const Context& ctx, bool json);

// `tresk install` (see tresk/maint/install.hpp for what goes where) and
// its single steps.
std::expected<void, base::Error> install_run(Context& ctx, bool force, bool no_keychain, bool allow_homebrew_clobber,
                                             bool no_autoupdate);
std::expected<void, base::Error> install_service_only();
std::expected<void, base::Error> install_rebaseline_only();
std::expected<void, base::Error> install_wire_claude_only();

// `tresk setup`: the first-run wizard on the terminal, committed to the
// daemon in one `first_run_commit`.
std::expected<void, base::Error> setup_run(bool no_first_secret);

// The passphrase into the Secret Service under `vantrel-passphrase` and the
// user's name, or into the file store under ~/.tresk when no Secret Service
// answers; prints where it went.
Outcome store_passphrase_for_current_user(const base::SecretString& passphrase);

// Runs `args` (looked up on PATH, standard input from the null device, its
// output the user's); the exit status, none when it could not start.
std::optional<int> run_quietly(const std::vector<std::string>& args);

// `tresk autoupdate enable|disable|status|run`.
Outcome autoupdate_dispatch(const AutoupdateCmd& cmd);

}  // namespace tresk::cli
