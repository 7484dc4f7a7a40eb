// `tresk rotate`, `delete`, `restore`, `trash` and `merge`: changes to a
// secret as a whole. A purge asks for the name to be typed again first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "secrets_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;
using proto::ipc::CallerRole;

// Used by the vault path only; the daemon request carries no period. The delete messages spell out
// "30-day" themselves and have to change along with this number.
constexpr std::uint32_t kTrashDays = 30;

// For requests where only success matters: the payload is dropped and an error is passed on. The
// second argument lets a caller name the request in the message for an answer of the wrong type.
template <class R>
Outcome expect_only(secrets::Answer answer, std::string_view unexpected = kUnexpectedResponse) {
  auto got = secrets::expect<R>(std::move(answer), unexpected);
  if (!got) return std::unexpected(std::move(got.error()));
  return {};
}

// Checks for a terminal and the typed name before it contacts the daemon or opens the vault, so a
// refusal or a mismatch changes nothing.
Outcome purge(Context& ctx, const std::string& name) {
  if (::isatty(STDIN_FILENO) != 1) {
    return std::unexpected(
        secrets::error("`tresk delete --purge` requires an interactive TTY (type the name to confirm)"));
  }
  write_err("⚠  Permanently purge '" + name +
            "'? The ciphertext will be destroyed and the name will NOT be recoverable. Audit history is "
            "preserved.\nType the name to confirm, or Ctrl-C to abort:\n> ");
  // Read with the C library: the C++ streams would cost every run of the
  // program their start-up.
  std::string typed;
  // A null pointer with zero capacity makes getline allocate the buffer itself.
  char* line = nullptr;
  std::size_t capacity = 0;
  const ssize_t got = ::getline(&line, &capacity, stdin);
  // getline returns -1 both at end of input and on a read error, and ferror tells them apart.
  // Plain end of input leaves the typed text empty, which then fails the comparison with a
  // non-empty name.
  const bool failed = got < 0 && std::ferror(stdin) != 0;
  if (got > 0) typed.assign(line, static_cast<std::size_t>(got));
  // The buffer must be released even when getline failed, and the text has been copied out by now.
  std::free(line);
  // The last line of input may end without a newline, hence the test before removing it.
  if (!typed.empty() && typed.back() == '\n') typed.pop_back();
  if (failed) {
    const std::error_code code(EIO, std::system_category());
    return std::unexpected(base::Error(code.message(), code));
  }
  // Blanks around the typed name are forgiven, so " DB " confirms DB, but letter case has to
  // match.
  const std::string answer(base::trimmed(typed));
  if (answer != name) {
    return std::unexpected(secrets::error("confirmation mismatch (typed '" + answer + "', expected '" + name +
                                          "') — nothing purged"));
  }
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  // A live secret goes through the trash on its way out, within this one
  // confirmed step; a name only in the trash is purged from there.
  if (*daemon) {
    m::Delete trash;
    trash.name = name;
    if (auto trashed = expect_only<r::Ok>(daemon_rpc(std::move(trash))); !trashed) {
      // NotFound only says that no live secret has this name; it may still be in the trash, so the
      // purge goes on. Any other error ends the command before a purge is requested.
      if (daemon_error_code(trashed.error()) != proto::ipc::ErrorCode::NotFound) return trashed;
    }
    // Purging takes two requests: the first returns a token for this name, and the second has to
    // carry it.
    m::PurgePrepare prepare;
    prepare.name = name;
    auto token = secrets::expect<r::PurgeToken>(daemon_rpc(std::move(prepare)),
                                                "unexpected daemon response for PurgePrepare");
    if (!token) return std::unexpected(std::move(token.error()));
    m::Purge req;
    req.name = name;
    req.confirm_token = std::move(token->token);
    if (auto done = expect_only<r::Ok>(daemon_rpc(std::move(req)), "unexpected daemon response for Purge"); !done) {
      return done;
    }
    return secrets::emit("Purged '" + name + "' permanently.\n");
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // On success the result identifies the trashed record and is passed to purge. The variable stays
  // in scope in the else branches, which read its error.
  if (auto trashed = vault->soft_delete(name, kTrashDays)) {
    // Exactly the record just trashed, never an older namesake in the trash.
    if (auto purged = vault->purge(name, *trashed); !purged) return std::unexpected(secrets::from_vault(purged.error()));
  } else if (trashed.error().kind() != vault::VaultError::Kind::NotFound) {
    return std::unexpected(secrets::from_vault(trashed.error()));
  } else if (auto purged = vault->purge(name); !purged) {
    // There was no live secret, so the name alone selects what to purge from the trash.
    return std::unexpected(secrets::from_vault(purged.error()));
  }
  return secrets::emit("Purged '" + name + "' permanently (local vault).\n");
}

}  // namespace

// The new value is read before the daemon is looked for, so a failed read touches neither store.
// The daemon gets an encoded copy, while the vault takes the value itself.
Outcome cmd_rotate(Context& ctx, const Rotate& c) {
  auto value = read_secret_value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::Update req;
    req.name = c.name;
    req.value_b64 = base::base64_encode_secret(*value);
    if (auto done = expect_only<r::Ok>(daemon_rpc(std::move(req))); !done) return done;
    return secrets::emit("Rotated '" + c.name + "' via daemon.\n");
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto done = vault->update(c.name, std::move(*value)); !done) {
    return std::unexpected(secrets::from_vault(done.error()));
  }
  return secrets::emit("Rotated '" + c.name + "' (local vault — daemon not running).\n");
}

Outcome cmd_delete(Context& ctx, const Delete& c) {
  // Purging has its own confirmation and messages and shares nothing with the path below.
  if (c.purge) return purge(ctx, c.name);
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::Delete req;
    req.name = c.name;
    if (auto done = expect_only<r::Ok>(daemon_rpc(std::move(req))); !done) return done;
    return secrets::emit("Soft-deleted '" + c.name + "' (30-day grace). Run `tresk restore " + c.name +
                         "` to undo, or `tresk delete " + c.name + " --purge` to permanently destroy it.\n");
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto done = vault->soft_delete(c.name, kTrashDays); !done) return std::unexpected(secrets::from_vault(done.error()));
  return secrets::emit("Soft-deleted '" + c.name + "' (30-day grace, local vault).\n");
}

// The name is looked up by whichever store is in use, and its error is returned when the restore
// fails.
Outcome cmd_restore(Context& ctx, const Restore& c) {
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::Restore req;
    req.name = c.name;
    // treskd answers a restore with the restored secret's metadata.
    if (auto done = secrets::expect_ok_or_describe(daemon_rpc(std::move(req))); !done) return done;
    return secrets::emit("Restored '" + c.name + "'.\n");
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto done = vault->restore(c.name); !done) return std::unexpected(secrets::from_vault(done.error()));
  return secrets::emit("Restored '" + c.name + "' (local vault).\n");
}

// Both routes end in the same kind of rows and the same formatter, so the table does not depend on
// where the list came from.
Outcome cmd_trash(Context& ctx, const Trash&) {
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    auto list = secrets::expect<r::List>(daemon_rpc(m::ListDeleted{}));
    if (!list) return std::unexpected(std::move(list.error()));
    return secrets::emit(format_trash(list->secrets));
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  std::vector<proto::SecretMeta> rows;
  // Stored records are turned into the wire type that the formatter takes, each one moved since it
  // is not needed afterwards.
  for (auto& stored : vault->list_deleted()) rows.push_back(std::move(stored).to_wire());
  return secrets::emit(format_trash(rows));
}

// The target is split into secret name and field first, so a malformed one is reported before the
// daemon or the vault is involved.
Outcome cmd_merge(Context& ctx, const Merge& c) {
  auto target = split_merge_target(c.target);
  if (!target) return std::unexpected(std::move(target.error()));
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    m::SecretMergeField req;
    req.source = c.source;
    req.source_field = c.source_field;
    req.target = target->name;
    req.field = target->field;
    req.kind = c.kind;
    req.label = c.label;
    req.consume = c.consume;
    req.role = CallerRole::Cli;
    if (auto done = secrets::expect_ok_or_describe(daemon_rpc(std::move(req))); !done) return done;
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    // These views point into the command's own strings, which outlive the call. A source field
    // that was not given is passed on as missing, not as an empty name.
    const std::optional<std::string_view> source_field =
        c.source_field ? std::optional<std::string_view>(*c.source_field) : std::nullopt;
    const std::optional<std::string_view> label = c.label ? std::optional<std::string_view>(*c.label) : std::nullopt;
    auto merged = vault->merge_field(c.source, source_field, target->name, target->field, c.kind, label, c.consume);
    if (!merged) return std::unexpected(secrets::from_vault(merged.error()));
  }
  // One confirmation serves both routes; unlike rotate, delete and restore, its wording is not
  // told which store was used.
  return secrets::emit(merge_confirmation(c, *target));
}

}  // namespace tresk::cli
