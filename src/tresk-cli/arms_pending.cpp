// The arms not built yet. Building an arm moves its line out of this file
// into the arm's own.
#include "tresk/cli/dispatch.hpp"

namespace tresk::cli {

Outcome cmd_init(Context& ctx, const Init&) { return not_available(ctx); }
Outcome cmd_manifest(Context& ctx, const Manifest&) { return not_available(ctx); }
Outcome cmd_autoupdate(Context& ctx, const Autoupdate&) { return not_available(ctx); }
Outcome cmd_install(Context& ctx, const Install&) { return not_available(ctx); }
Outcome cmd_setup(Context& ctx, const Setup&) { return not_available(ctx); }
Outcome cmd_doctor(Context& ctx, const Doctor&) { return not_available(ctx); }
Outcome cmd_lock(Context& ctx, const Lock&) { return not_available(ctx); }
Outcome cmd_unlock(Context& ctx, const Unlock&) { return not_available(ctx); }
Outcome cmd_status(Context& ctx, const Status&) { return not_available(ctx); }
Outcome cmd_audit(Context& ctx, const Audit&) { return not_available(ctx); }
Outcome cmd_daemon(Context& ctx, const Daemon&) { return not_available(ctx); }
Outcome cmd_import(Context& ctx, const Import&) { return not_available(ctx); }
Outcome cmd_backup(Context& ctx, const Backup&) { return not_available(ctx); }
Outcome cmd_passphrase(Context& ctx, const Passphrase&) { return not_available(ctx); }
Outcome cmd_pair(Context& ctx, const Pair&) { return not_available(ctx); }
Outcome cmd_sync(Context& ctx, const Sync&) { return not_available(ctx); }
Outcome cmd_party(Context& ctx, const Party&) { return not_available(ctx); }
Outcome cmd_space(Context& ctx, const Space&) { return not_available(ctx); }
Outcome cmd_project(Context& ctx, const Project&) { return not_available(ctx); }

}  // namespace tresk::cli
