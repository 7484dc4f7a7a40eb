// `tresk breach-check`: whether a password is breached is a fact about its
// value, so agent sessions are refused before anything is sent.
#include "secrets_support.hpp"
#include "tresk/cli/guard.hpp"
#include "tresk/cli/settings.hpp"

namespace tresk::cli {

Outcome cmd_breach_check(Context& ctx, const BreachCheck& c) {
  if (auto allowed = guard_breach_check(); !allowed) return allowed;
  if (auto up = require_daemon(ctx); !up) return up;
  // The notice names the host the daemon will ask; a daemon that does not
  // say asks the default service.
  auto status = daemon_status();
  write_err(breach_notice(status && status->breach_range_host ? *status->breach_range_host
                                                               : std::string(settings::kBreachRangeHost)));
  proto::ipc::method::BreachCheck req;
  if (!c.names.empty()) req.names = c.names;
  req.role = proto::ipc::CallerRole::Cli;
  auto report = secrets::expect<proto::ipc::result::BreachReport>(daemon_rpc(std::move(req)));
  if (!report) return std::unexpected(std::move(report.error()));
  const auto text = format_breach_report(*report);
  if (auto shown = secrets::emit(text.out); !shown) return shown;
  write_err(text.err);
  if (text.failure) return std::unexpected(base::Error(std::move(*text.failure)));
  return {};
}

}  // namespace tresk::cli
