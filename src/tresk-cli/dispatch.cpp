/*
 * Takes the tool from its raw arguments to an exit status. tool_main parses the command line,
 * removes the passphrase from the environment, resolves the vault path and builds the Context;
 * dispatch then picks the handler by the type the parsed command holds. Failures come back as
 * values rather than exceptions and are printed in tool_main, so a handler returns its error
 * instead of printing it there. The order in tool_main matters, because each step needs what the
 * one before it produced or cleared.
 */
#include "tresk/cli/dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "tresk/base/log.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/cli/errors.hpp"
#include "tresk/cli/offline.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/parse.hpp"

namespace tresk::cli {
namespace {

// Joins a set of lambdas into one callable by inheriting from them all. The using line puts their
// call operators into one overload set; without it, a call would be ambiguous between the bases.
// C++20 deduces F from the braces, so no deduction guide is needed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The parser has its copy of TRESK_PASSPHRASE; the environment's goes, so
// that no child (treskd above all) inherits it and /proc/<pid>/environ no
// longer shows it. `run` and `capture` hand the user's environment on as it
// was given.
void drop_passphrase_from_environment(const Cmd& cmd) {
  if (std::holds_alternative<Run>(cmd) || std::holds_alternative<Capture>(cmd)) return;
  // Null means the variable isn't set, and then there is nothing to do. A variable that is set but
  // empty still goes through: zero bytes are wiped and the entry is removed.
  if (char* value = std::getenv("TRESK_PASSPHRASE")) {
    // getenv points into the environment's own storage, so this overwrites the passphrase where it
    // lies. It has to come before unsetenv, which drops the entry without clearing its bytes and
    // after which the pointer must not be used.
    base::secure_zero(value, std::strlen(value));
    ::unsetenv("TRESK_PASSPHRASE");
  }
}

}  // namespace

// There is no catch-all lambda, so a new alternative in Cmd that no lambda accepts stops the build
// instead of being ignored at run time. std::visit also requires the same return type from every
// lambda. The captures by reference are fine because the visitor doesn't outlive this call.
Outcome dispatch(Context& ctx, const Cmd& cmd) {
  return std::visit(Overloaded{
                        [&](const Init& c) { return cmd_init(ctx, c); },
                        [&](const Add& c) { return cmd_add(ctx, c); },
                        [&](const Field& c) { return cmd_field(ctx, c); },
                        [&](const History& c) { return cmd_history(ctx, c); },
                        [&](const Merge& c) { return cmd_merge(ctx, c); },
                        [&](const List& c) { return cmd_list(ctx, c); },
                        [&](const Get& c) { return cmd_get(ctx, c); },
                        [&](const Run& c) { return cmd_run(ctx, c); },
                        [&](const Render& c) { return cmd_render(ctx, c); },
                        [&](const Capture& c) { return cmd_capture(ctx, c); },
                        [&](const Rotate& c) { return cmd_rotate(ctx, c); },
                        [&](const Delete& c) { return cmd_delete(ctx, c); },
                        [&](const Restore& c) { return cmd_restore(ctx, c); },
                        [&](const Trash& c) { return cmd_trash(ctx, c); },
                        [&](const Describe& c) { return cmd_describe(ctx, c); },
                        [&](const Tag& c) { return cmd_tag(ctx, c); },
                        [&](const Note& c) { return cmd_note(ctx, c); },
                        [&](const Purpose& c) { return cmd_purpose(ctx, c); },
                        [&](const Scope& c) { return cmd_scope(ctx, c); },
                        [&](const Env& c) { return cmd_env(ctx, c); },
                        [&](const Tier& c) { return cmd_tier(ctx, c); },
                        [&](const Inventory& c) { return cmd_inventory(ctx, c); },
                        [&](const MigrateInventory& c) { return cmd_migrate_inventory(ctx, c); },
                        [&](const Usage& c) { return cmd_usage(ctx, c); },
                        [&](const Link& c) { return cmd_link(ctx, c); },
                        [&](const Manifest& c) { return cmd_manifest(ctx, c); },
                        [&](const Rotation& c) { return cmd_rotation(ctx, c); },
                        [&](const RotationQueue& c) { return cmd_rotation_queue(ctx, c); },
                        [&](const BreachCheck& c) { return cmd_breach_check(ctx, c); },
                        [&](const Protect& c) { return cmd_protect(ctx, c); },
                        [&](const Unprotect& c) { return cmd_unprotect(ctx, c); },
                        [&](const Approval& c) { return cmd_approval(ctx, c); },
                        [&](const Acl& c) { return cmd_acl(ctx, c); },
                        [&](const Approvals& c) { return cmd_approvals(ctx, c); },
                        [&](const Approve& c) { return cmd_approve(ctx, c); },
                        [&](const Autoupdate& c) { return cmd_autoupdate(ctx, c); },
                        [&](const Install& c) { return cmd_install(ctx, c); },
                        [&](const Setup& c) { return cmd_setup(ctx, c); },
                        [&](const Doctor& c) { return cmd_doctor(ctx, c); },
                        [&](const Lock& c) { return cmd_lock(ctx, c); },
                        [&](const Unlock& c) { return cmd_unlock(ctx, c); },
                        [&](const Status& c) { return cmd_status(ctx, c); },
                        [&](const Audit& c) { return cmd_audit(ctx, c); },
                        [&](const Daemon& c) { return cmd_daemon(ctx, c); },
                        [&](const Import& c) { return cmd_import(ctx, c); },
                        [&](const Backup& c) { return cmd_backup(ctx, c); },
                        [&](const Passphrase& c) { return cmd_passphrase(ctx, c); },
                        [&](const Pair& c) { return cmd_pair(ctx, c); },
                        [&](const Sync& c) { return cmd_sync(ctx, c); },
                        [&](const Party& c) { return cmd_party(ctx, c); },
                        [&](const Space& c) { return cmd_space(ctx, c); },
                        [&](const Project& c) { return cmd_project(ctx, c); },
                    },
                    cmd);
}

// Takes the command's name from ctx.cli.cmd, so a handler needs to pass nothing but its context.
// The result is an ordinary failure: if command_path gives `a b`, the user reads "error: `tresk a
// b` is not available yet in this build" and the status is 1.
Outcome not_available(const Context& ctx) {
  return std::unexpected(base::Error("`tresk " + command_path(ctx.cli.cmd) + "` is not available yet in this build"));
}

// Returns 0 on success, 1 when the vault path or the command fails, and the parser's own status
// when parsing yields no command.
int tool_main(int argc, char** argv) {
  // Logging comes first because print_error, which the later steps use, also writes a debug
  // record.
  base::log::init("TRESK_LOG", base::log::Level::error, {.lenient_filter = true});
  auto cli = parse_command_line(argc, argv);
  // No command doesn't have to mean a mistake: the parser's result also says which stream its text
  // belongs on and which status to return. The text is written as it stands, without the "error: "
  // that print_error puts in front.
  if (!cli) {
    write_text(cli.error().to_stderr() ? stderr : stdout, cli.error().text);
    return cli.error().status;
  }
  // Must follow parsing, which reads the variable, and precede everything that might start a child
  // process. It also runs when the vault path then turns out not to resolve.
  drop_passphrase_from_environment(cli->cmd);
  auto vault_path = resolve_vault_path(*cli);
  if (!vault_path) {
    print_error(vault_path.error());
    return 1;
  }
  // The path is moved out, so vault_path must not be read after this. cli lives until the function
  // returns, which keeps the command reference given to dispatch valid.
  Context ctx{*cli, std::move(*vault_path)};
  // Just the presence of an error counts here, so a handler can't choose its own exit status
  // through Outcome.
  if (auto done = dispatch(ctx, cli->cmd); !done) {
    print_error(done.error());
    return 1;
  }
  return 0;
}

}  // namespace tresk::cli
