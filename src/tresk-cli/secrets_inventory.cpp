// The inventory commands: non-secret organisational context, sent as one
// inventory patch per secret. Daemon only.
#include "secrets_support.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

// Takes the patch by value and moves it into the request, while the name is copied so the caller
// can go on using its own.
m::SecretSetInventory set_inventory(const std::string& name, proto::InventoryPatch patch) {
  m::SecretSetInventory req;
  req.name = name;
  req.patch = std::move(patch);
  req.role = proto::ipc::CallerRole::Cli;
  return req;
}

}  // namespace

Outcome cmd_inventory(Context& ctx, const Inventory& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  auto patch = inventory_patch(c);
  // A patch that changes nothing is refused here rather than sent. The daemon test comes earlier,
  // so without a daemon the user sees that error first.
  if (patch.is_noop()) {
    return std::unexpected(secrets::error("pass at least one field to set or a --clear-<field> flag"));
  }
  return secrets::send_and_print_meta(set_inventory(c.name, std::move(patch)));
}

Outcome cmd_usage(Context& ctx, const Usage& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  return secrets::send_and_print_meta(set_inventory(c.name, usage_patch(c)));
}

Outcome cmd_link(Context& ctx, const Link& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  auto patch = link_patch(c);
  if (!patch) return std::unexpected(std::move(patch.error()));
  return secrets::send_and_print_meta(set_inventory(c.name, std::move(*patch)));
}

// Lists all secrets, plans a step for each and sends patches only with `apply`; otherwise it is a
// dry run. Take three secrets: one with no step, one with a patch and one unrecognized without a
// patch. Two lines are printed, would_update and unrecognized both end at 1, and applied is 1 with
// `apply` and 0 without.
Outcome cmd_migrate_inventory(Context& ctx, const MigrateInventory& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::List req;
  req.role = proto::ipc::CallerRole::Cli;
  auto list = secrets::expect<r::List>(daemon_rpc(std::move(req)));
  if (!list) return std::unexpected(std::move(list.error()));
  std::size_t would_update = 0;
  std::size_t unrecognized = 0;
  std::size_t applied = 0;
  for (const auto& meta : list->secrets) {
    auto step = plan_migration(meta);
    if (!step) continue;
    if (step->unrecognized) ++unrecognized;
    // The line goes out before its update is sent, so when an update fails the last line shown
    // names the step that failed. A failed write also ends the walk before that step's update.
    if (auto shown = secrets::emit(step->line); !shown) return shown;
    if (!step->patch) continue;
    ++would_update;
    if (!c.apply) continue;
    // Any successful answer counts; an error stops the walk, earlier updates stay.
    auto sent = daemon_rpc(set_inventory(meta.name, std::move(*step->patch)));
    if (!sent) return std::unexpected(std::move(sent.error()));
    ++applied;
  }
  return secrets::emit("\n" + migration_summary(c.apply, would_update, applied, unrecognized));
}

}  // namespace tresk::cli
