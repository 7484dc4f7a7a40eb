#pragma once
// The entry of `tresk` and the dispatch of a parsed command to its arm.
//
// Each top-level command has one arm, `cmd_<command>`, declared here in the
// order of `Cmd` and listed once in the dispatch table (dispatch.cpp). A
// group's arm receives its group record and picks the sub-command itself. An
// arm returns success or the error that the entry prints once; an arm that is
// not built yet answers an error naming its command (arms_pending.cpp).

#include <expected>
#include <filesystem>

#include "tresk/base/error.hpp"
#include "tresk/cli/cli.hpp"

namespace tresk::cli {

using Outcome = std::expected<void, base::Error>;

// What every arm receives besides its own record. Lives for the whole run.
struct Context {
  const Cli& cli;
  // The vault file of this run (--vault, TRESK_VAULT_PATH or the default),
  // settled once before the dispatch. Only offline work reads it; it is
  // never sent to the daemon.
  std::filesystem::path vault_path;
};

Outcome cmd_init(Context& ctx, const Init& command);
Outcome cmd_add(Context& ctx, const Add& command);
Outcome cmd_field(Context& ctx, const Field& command);
Outcome cmd_history(Context& ctx, const History& command);
Outcome cmd_merge(Context& ctx, const Merge& command);
Outcome cmd_list(Context& ctx, const List& command);
Outcome cmd_get(Context& ctx, const Get& command);
Outcome cmd_run(Context& ctx, const Run& command);
Outcome cmd_render(Context& ctx, const Render& command);
Outcome cmd_capture(Context& ctx, const Capture& command);
Outcome cmd_rotate(Context& ctx, const Rotate& command);
Outcome cmd_delete(Context& ctx, const Delete& command);
Outcome cmd_restore(Context& ctx, const Restore& command);
Outcome cmd_trash(Context& ctx, const Trash& command);
Outcome cmd_describe(Context& ctx, const Describe& command);
Outcome cmd_tag(Context& ctx, const Tag& command);
Outcome cmd_note(Context& ctx, const Note& command);
Outcome cmd_purpose(Context& ctx, const Purpose& command);
Outcome cmd_scope(Context& ctx, const Scope& command);
Outcome cmd_env(Context& ctx, const Env& command);
Outcome cmd_tier(Context& ctx, const Tier& command);
Outcome cmd_inventory(Context& ctx, const Inventory& command);
Outcome cmd_migrate_inventory(Context& ctx, const MigrateInventory& command);
Outcome cmd_usage(Context& ctx, const Usage& command);
Outcome cmd_link(Context& ctx, const Link& command);
Outcome cmd_manifest(Context& ctx, const Manifest& command);
Outcome cmd_rotation(Context& ctx, const Rotation& command);
Outcome cmd_rotation_queue(Context& ctx, const RotationQueue& command);
Outcome cmd_breach_check(Context& ctx, const BreachCheck& command);
Outcome cmd_protect(Context& ctx, const Protect& command);
Outcome cmd_unprotect(Context& ctx, const Unprotect& command);
Outcome cmd_approval(Context& ctx, const Approval& command);
Outcome cmd_acl(Context& ctx, const Acl& command);
Outcome cmd_approvals(Context& ctx, const Approvals& command);
Outcome cmd_approve(Context& ctx, const Approve& command);
Outcome cmd_autoupdate(Context& ctx, const Autoupdate& command);
Outcome cmd_install(Context& ctx, const Install& command);
Outcome cmd_setup(Context& ctx, const Setup& command);
Outcome cmd_doctor(Context& ctx, const Doctor& command);
Outcome cmd_lock(Context& ctx, const Lock& command);
Outcome cmd_unlock(Context& ctx, const Unlock& command);
Outcome cmd_status(Context& ctx, const Status& command);
Outcome cmd_audit(Context& ctx, const Audit& command);
Outcome cmd_daemon(Context& ctx, const Daemon& command);
Outcome cmd_import(Context& ctx, const Import& command);
Outcome cmd_backup(Context& ctx, const Backup& command);
Outcome cmd_passphrase(Context& ctx, const Passphrase& command);
Outcome cmd_pair(Context& ctx, const Pair& command);
Outcome cmd_sync(Context& ctx, const Sync& command);
Outcome cmd_party(Context& ctx, const Party& command);
Outcome cmd_space(Context& ctx, const Space& command);
Outcome cmd_project(Context& ctx, const Project& command);

// Runs the arm of `cmd`.
Outcome dispatch(Context& ctx, const Cmd& cmd);

// The program: parses the command line (help, the version and usage errors
// end the run here, with their own status and stream), runs the chosen arm and
// prints its error once. Returns the exit status.
int tool_main(int argc, char** argv);

// The error of an arm that is not built yet.
Outcome not_available(const Context& ctx);

}  // namespace tresk::cli
