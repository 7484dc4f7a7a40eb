// The arms not built yet. Building an arm moves its line out of this file
// into the arm's own.
#include "tresk/cli/dispatch.hpp"

namespace tresk::cli {

Outcome cmd_add(Context& ctx, const Add&) { return not_available(ctx); }
Outcome cmd_field(Context& ctx, const Field&) { return not_available(ctx); }
Outcome cmd_history(Context& ctx, const History&) { return not_available(ctx); }
Outcome cmd_merge(Context& ctx, const Merge&) { return not_available(ctx); }
Outcome cmd_list(Context& ctx, const List&) { return not_available(ctx); }
Outcome cmd_get(Context& ctx, const Get&) { return not_available(ctx); }
Outcome cmd_run(Context& ctx, const Run&) { return not_available(ctx); }
Outcome cmd_render(Context& ctx, const Render&) { return not_available(ctx); }
Outcome cmd_capture(Context& ctx, const Capture&) { return not_available(ctx); }
Outcome cmd_rotate(Context& ctx, const Rotate&) { return not_available(ctx); }
Outcome cmd_delete(Context& ctx, const Delete&) { return not_available(ctx); }
Outcome cmd_restore(Context& ctx, const Restore&) { return not_available(ctx); }
Outcome cmd_trash(Context& ctx, const Trash&) { return not_available(ctx); }
Outcome cmd_describe(Context& ctx, const Describe&) { return not_available(ctx); }
Outcome cmd_tag(Context& ctx, const Tag&) { return not_available(ctx); }
Outcome cmd_note(Context& ctx, const Note&) { return not_available(ctx); }
Outcome cmd_purpose(Context& ctx, const Purpose&) { return not_available(ctx); }
Outcome cmd_scope(Context& ctx, const Scope&) { return not_available(ctx); }
Outcome cmd_env(Context& ctx, const Env&) { return not_available(ctx); }
Outcome cmd_tier(Context& ctx, const Tier&) { return not_available(ctx); }
Outcome cmd_inventory(Context& ctx, const Inventory&) { return not_available(ctx); }
Outcome cmd_migrate_inventory(Context& ctx, const MigrateInventory&) { return not_available(ctx); }
Outcome cmd_usage(Context& ctx, const Usage&) { return not_available(ctx); }
Outcome cmd_link(Context& ctx, const Link&) { return not_available(ctx); }
Outcome cmd_manifest(Context& ctx, const Manifest&) { return not_available(ctx); }
Outcome cmd_rotation(Context& ctx, const Rotation&) { return not_available(ctx); }
Outcome cmd_rotation_queue(Context& ctx, const RotationQueue&) { return not_available(ctx); }
Outcome cmd_breach_check(Context& ctx, const BreachCheck&) { return not_available(ctx); }
Outcome cmd_protect(Context& ctx, const Protect&) { return not_available(ctx); }
Outcome cmd_unprotect(Context& ctx, const Unprotect&) { return not_available(ctx); }
Outcome cmd_approval(Context& ctx, const Approval&) { return not_available(ctx); }
Outcome cmd_acl(Context& ctx, const Acl&) { return not_available(ctx); }
Outcome cmd_approvals(Context& ctx, const Approvals&) { return not_available(ctx); }
Outcome cmd_approve(Context& ctx, const Approve&) { return not_available(ctx); }
Outcome cmd_import(Context& ctx, const Import&) { return not_available(ctx); }
Outcome cmd_party(Context& ctx, const Party&) { return not_available(ctx); }
Outcome cmd_space(Context& ctx, const Space&) { return not_available(ctx); }
Outcome cmd_project(Context& ctx, const Project&) { return not_available(ctx); }

}  // namespace tresk::cli
