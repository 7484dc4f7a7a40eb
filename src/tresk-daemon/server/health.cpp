// Password health: the strength report and the breach range check. Neither
// lets a value, or anything that identifies one, leave the daemon: the
// report answers with numbers and group labels, the check sends 5 hex digits
// of a SHA-1 per value.

#include <utility>

#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "tresk/daemon/breach.hpp"
#include "tresk/daemon/strength.hpp"

namespace tresk::daemon::server {

namespace result = proto::ipc::result;

asio::awaitable<Outcome> handle(Call& call, m::SecretStrengthReport&) {
  auto step = [](vault::Vault& v, std::span<const std::uint8_t> salt) { return health::strength_report(v, salt); };
  auto entries = co_await call.state->with_vault_and_strength_salt(step);
  if (!entries) co_return vault_failure(entries.error(), {});
  co_await audit(call, std::nullopt, "secret_strength_report", "ok");
  result::StrengthReport report;
  report.checked = entries->size();
  report.entries = std::move(*entries);
  co_return report;
}

asio::awaitable<Outcome> handle(Call& call, m::BreachCheck& p) {
  auto step = [names = std::move(p.names)](vault::Vault& v) { return health::breach_candidates(v, names); };
  auto candidates = co_await call.state->with_vault_mut(step);
  if (!candidates) co_return vault_failure(candidates.error(), {});
  // The lookups run after the vault step: other requests go on meanwhile.
  auto state = call.state;
  health::BreachRun run = co_await health::run_breach_check(state, std::move(*candidates));
  co_await audit(call, std::nullopt, "breach_check", run.failed == 0 ? "ok" : "partial");
  result::BreachReport report;
  report.results = std::move(run.findings);
  report.failed = run.failed;
  co_return report;
}

}  // namespace tresk::daemon::server
