// `tresk field …` and `tresk history …`: the inside of one secret, never a
// value on the screen. Each decides daemon or vault file just before its
// first request.
#include <variant>

#include "secrets_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Keeps "not given" apart from "given but empty": an absent label stays nullopt, while an empty
// one becomes an empty view. The view borrows the string, so the optional passed in must outlive
// the vault call; the callers here pass members of the command, which do.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Outcome field_set(Context& ctx, const field::Set& c) {
  // Reading comes first, so a value that can't be read ends the command before the daemon is asked
  // for or the vault is opened.
  auto value = read_secret_value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretSetField req;
    req.name = c.name;
    req.field = c.field;
    req.kind = c.kind;
    req.label = c.label;
    // The daemon request carries the value as base64 text, encoded from a buffer that stays in
    // this function; the offline branch instead moves the bytes themselves into the vault call.
    // Either way an error returns at once, so the confirmation below is printed only after a
    // successful store.
    req.value_b64 = base::base64_encode_secret(*value);
    req.role = CallerRole::Cli;
    if (auto done = secrets::expect_ok_or_describe(daemon_rpc(std::move(req))); !done) return done;
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    if (auto set = vault->set_field(c.name, c.field, c.kind, view_of(c.label), std::move(*value)); !set) {
      return std::unexpected(secrets::from_vault(set.error()));
    }
  }
  // Only the reference is shown, not the value: name DB with field password gives DB.password, and
  // the message tells the user to write {{DB.password}}.
  const std::string ref = c.name + "." + c.field;
  return secrets::emit("Set '" + ref + "' — reference it as {{" + ref + "}}.\n");
}

Outcome field_edit(Context& ctx, const field::Edit& c) {
  // Tests whether an option was given, not what it holds: an empty --new-label still counts as a
  // change and goes on. With no option at all the command stops here, before it contacts the
  // daemon or opens the vault.
  if (!c.new_name && !c.new_kind && !c.new_label && !c.clear_label) {
    return std::unexpected(
        secrets::error("nothing to change — pass --new-name, --new-kind, --new-label or --clear-label"));
  }
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretEditField req;
    req.name = c.name;
    req.field = c.field;
    req.new_name = c.new_name;
    req.new_kind = c.new_kind;
    req.new_label = c.new_label;
    req.clear_label = c.clear_label;
    req.role = CallerRole::Cli;
    if (auto done = secrets::expect_ok_or_describe(daemon_rpc(std::move(req))); !done) return done;
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    // The views point into the command, which outlives this call. The new kind is passed as it
    // stands, so an option the user left out reaches the vault as absent, just as it does in the
    // daemon request.
    auto edited =
        vault->edit_field(c.name, c.field, view_of(c.new_name), c.new_kind, view_of(c.new_label), c.clear_label);
    if (!edited) return std::unexpected(secrets::from_vault(edited.error()));
  }
  // A rename gets its own message because it breaks references: changing pass to password on DB
  // reports 'DB.pass' to 'DB.password' and warns that {{DB.pass}} no longer resolves. A change of
  // kind or label alone leaves the reference as it was, so the short message is enough.
  if (!c.new_name) return secrets::emit("Updated '" + c.name + "." + c.field + "' — value preserved.\n");
  return secrets::emit("Renamed '" + c.name + "." + c.field + "' to '" + c.name + "." + *c.new_name +
                       "' — value preserved. Any existing {{" + c.name + "." + c.field + "}} no longer resolves.\n");
}

// The daemon's answer may be either `ok` or `describe`; its content isn't used, since the
// confirmation is built from the command's own name and field.
Outcome field_rm(Context& ctx, const field::Rm& c) {
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretRemoveField req;
    req.name = c.name;
    req.field = c.field;
    req.role = CallerRole::Cli;
    if (auto done = secrets::expect_ok_or_describe(daemon_rpc(std::move(req))); !done) return done;
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    if (auto removed = vault->remove_field(c.name, c.field); !removed) {
      return std::unexpected(secrets::from_vault(removed.error()));
    }
  }
  return secrets::emit("Removed '" + c.name + "." + c.field + "'.\n");
}

// Both branches fill the same `meta`, so one formatter prints the listing and the output has the
// same form with or without the daemon.
Outcome field_ls(Context& ctx, const field::Ls& c) {
  proto::SecretMeta meta;
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::Describe req;
    req.name = c.name;
    req.role = CallerRole::Cli;
    auto d = secrets::expect<r::Describe>(daemon_rpc(std::move(req)));
    if (!d) return std::unexpected(std::move(d.error()));
    meta = std::move(d->secret);
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto d = vault->describe(c.name);
    if (!d) return std::unexpected(secrets::from_vault(d.error()));
    // The vault returns its own record type; converting it to the wire form lets the code below
    // ignore where the record came from.
    meta = std::move(*d).to_wire();
  }
  return secrets::emit(format_field_ls(c.name, meta.kind, meta.fields));
}

Outcome history_restore(Context& ctx, const history::Restore& c) {
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretHistoryRestore req;
    req.name = c.name;
    req.index = c.index;
    req.role = CallerRole::Cli;
    // The answer must be a description, but it is only checked for its kind and then dropped; the
    // message below needs nothing but the name and index.
    auto d = secrets::expect<r::Describe>(daemon_rpc(std::move(req)));
    if (!d) return std::unexpected(std::move(d.error()));
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    if (auto restored = vault->history_restore(c.name, c.index); !restored) {
      return std::unexpected(secrets::from_vault(restored.error()));
    }
  }
  // The index printed is the one the entry had before the restore. After restoring #2, the value
  // that was current until now sits at #0, so running restore with index 0 brings it back.
  return secrets::emit("Restored previous value #" + std::to_string(c.index) + " of '" + c.name + "'.\n" +
                       "  The value it replaced is now history #0 — `tresk history restore " + c.name +
                       " 0` undoes this.\n");
}

Outcome history_list(Context& ctx, const std::string& name) {
  std::vector<proto::ipc::SecretHistoryEntry> entries;
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretHistoryList req;
    req.name = name;
    req.role = CallerRole::Cli;
    auto h = secrets::expect<r::SecretHistory>(daemon_rpc(std::move(req)));
    if (!h) return std::unexpected(std::move(h.error()));
    entries = std::move(h->entries);
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto h = vault->history_list(name);
    if (!h) return std::unexpected(secrets::from_vault(h.error()));
    entries = std::move(*h);
  }
  return secrets::emit(format_history(name, entries));
}

}  // namespace

// `std::visit` picks the overload by the alternative held, so a new field subcommand doesn't
// compile until it has an arm here. `Arms` holds the context by reference and lives only for this
// call.
Outcome cmd_field(Context& ctx, const Field& command) {
  struct Arms {
    Context& ctx;
    Outcome operator()(const field::Ls& c) const { return field_ls(ctx, c); }
    Outcome operator()(const field::Set& c) const { return field_set(ctx, c); }
    Outcome operator()(const field::Edit& c) const { return field_edit(ctx, c); }
    Outcome operator()(const field::Rm& c) const { return field_rm(ctx, c); }
  };
  return std::visit(Arms{ctx}, command.cmd);
}

Outcome cmd_history(Context& ctx, const History& command) {
  // A subcommand takes precedence over a bare name. `std::get` relies on Restore being the
  // alternative held; if another history subcommand is added, this line must branch on it, or it
  // throws std::bad_variant_access.
  if (command.cmd) return history_restore(ctx, std::get<history::Restore>(*command.cmd));
  if (!command.name) {
    return std::unexpected(
        secrets::error("usage: tresk history <NAME>  |  tresk history restore <NAME> <INDEX>"));
  }
  return history_list(ctx, *command.name);
}

}  // namespace tresk::cli
