// `tresk get`, `list` and `describe`. `get` is the one command that puts a
// value on the screen, so it runs the agent-session guard before anything
// else and writes the value straight to the descriptor, never through a
// stdio buffer that would outlive it.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "secrets_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/io.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/cli/guard.hpp"
#include "tresk/cli/prompt.hpp"
#include "tresk/proto/wire/refusals.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

std::expected<base::SecretBytes, base::Error> get_via_daemon(const std::string& name) {
  m::Resolve req;
  req.name = name;
  req.role = proto::ipc::CallerRole::Cli;
  auto resolved = secrets::expect<r::Resolved>(daemon_rpc(std::move(req)));
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto value = base::base64_decode_secret(resolved->value_b64.view());
  if (!value) return std::unexpected(base::Error::from(value.error()).context("bad base64 from daemon"));
  return std::move(*value);
}

Outcome write_all(int fd, std::string_view bytes) {
  std::fflush(stdout);
  if (auto written = base::write_all(fd, bytes); !written) {
    return std::unexpected(base::Error(written.error().message(), written.error()));
  }
  return {};
}

}  // namespace

Outcome cmd_get(Context& ctx, const Get& c) {
  if (auto allowed = guard_get(c.name, c.force_stdout); !allowed) return allowed;
  base::SecretBytes value;
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    auto v = get_via_daemon(c.name);
    if (!v) return std::unexpected(std::move(v.error()));
    value = std::move(*v);
  } else {
    auto vault = secrets::open_offline(ctx);
    if (!vault) return std::unexpected(std::move(vault.error()));
    // The daemon's own rule, for the file read without it.
    auto protected_view = vault->get_never_reveal(c.name);
    if (!protected_view) return std::unexpected(secrets::from_vault(protected_view.error()));
    if (*protected_view) return std::unexpected(secrets::error(proto::ipc::kViewProtected));
    auto v = vault->get_value(c.name);
    if (!v) return std::unexpected(secrets::from_vault(v.error()));
    value = std::move(*v);
  }
  if (!base::unicode::is_valid_utf8(base::as_view(value))) {
    return std::unexpected(secrets::error("secret value is not valid UTF-8; use --to file when available"));
  }
  if (c.to == GetTargetArg::Stdout) {
    // Value and line feed in one write, so nothing can come between them.
    base::SecretString out(base::as_view(value));
    out += '\n';
    return write_all(STDOUT_FILENO, out.view());
  }
  base::SecretString line = env_export_line(c.name, base::as_view(value));
  line += '\n';
  return write_all(STDOUT_FILENO, line.view());
}

Outcome cmd_list(Context& ctx, const List& c) {
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  if (*daemon) {
    auto list = secrets::expect<r::List>(daemon_rpc(list_request(c)));
    if (!list) return std::unexpected(std::move(list.error()));
    auto done = secrets::emit(format_list(list->secrets));
    // The program ends once the table is out. Freeing a large listing's
    // blocks one by one costs an eighth of the command, so the records
    // (metadata only) go to a holder that lives until exit; it stays
    // reachable, so leak checkers see no loss.
    static auto* const kept = new r::List();
    *kept = std::move(*list);
    return done;
  }
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  proto::ListFilter filter;
  filter.provider = c.provider;
  filter.project = c.project;
  filter.client = c.client;
  filter.env = c.env;
  filter.tier = c.tier;
  std::vector<proto::SecretMeta> rows;
  for (auto& stored : vault->list_metadata(false)) {
    proto::SecretMeta meta = std::move(stored).to_wire();
    if (c.scope && meta.scope != c.scope) continue;
    // The daemon applies the inventory filters; offline applies the same rule.
    if (!filter.matches(meta)) continue;
    rows.push_back(std::move(meta));
  }
  return secrets::emit(format_list(rows));
}

Outcome cmd_describe(Context& ctx, const Describe& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  m::Describe req;
  req.name = c.name;
  req.role = proto::ipc::CallerRole::Cli;
  auto d = secrets::expect<r::Describe>(daemon_rpc(std::move(req)));
  if (!d) return std::unexpected(std::move(d.error()));
  return secrets::emit(format_secret_meta(d->secret) + format_secret_stats(d->stats));
}

}  // namespace tresk::cli
