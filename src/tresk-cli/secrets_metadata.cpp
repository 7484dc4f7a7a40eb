// The metadata commands: one update request each, then the refreshed
// description; and the rotation queue. Daemon only.
#include "secrets_support.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

// The command's type selects the matching `metadata_request`, so a new metadata command needs only
// that function and a one-line wrapper below. The request is built before the daemon test, so bad
// arguments are reported even when no daemon is running.
template <class Command>
Outcome update(Context& ctx, const Command& c) {
  auto req = metadata_request(c);
  if (!req) return std::unexpected(std::move(req.error()));
  if (auto up = require_daemon(ctx); !up) return up;
  return secrets::send_and_print_meta(std::move(*req));
}

}  // namespace

Outcome cmd_tag(Context& ctx, const Tag& c) { return update(ctx, c); }
Outcome cmd_note(Context& ctx, const Note& c) { return update(ctx, c); }
Outcome cmd_purpose(Context& ctx, const Purpose& c) { return update(ctx, c); }
Outcome cmd_scope(Context& ctx, const Scope& c) { return update(ctx, c); }
Outcome cmd_env(Context& ctx, const Env& c) { return update(ctx, c); }
Outcome cmd_tier(Context& ctx, const Tier& c) { return update(ctx, c); }
Outcome cmd_rotation(Context& ctx, const Rotation& c) { return update(ctx, c); }

// The request sets no filter, so the whole list comes back and the `within_days` window is applied
// on this side, by the formatter.
Outcome cmd_rotation_queue(Context& ctx, const RotationQueue& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::List req;
  req.role = proto::ipc::CallerRole::Cli;
  auto list = secrets::expect<r::List>(daemon_rpc(std::move(req)));
  if (!list) return std::unexpected(std::move(list.error()));
  return secrets::emit(format_rotation_queue(list->secrets, c.within_days));
}

}  // namespace tresk::cli
