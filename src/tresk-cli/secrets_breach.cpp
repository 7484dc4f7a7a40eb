// `tresk breach-check`: whether a password is breached is a fact about its
// value, so agent sessions are refused before anything is sent.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "secrets_support.hpp"
#include "tresk/cli/guard.hpp"
#include "tresk/cli/settings.hpp"

namespace tresk::cli {

namespace {

// The host of TRESK_BREACH_RANGE_URL when it is an https address, else the
// default service's.
std::string breach_range_host() {
  const char* url = std::getenv("TRESK_BREACH_RANGE_URL");
  std::string_view rest = url != nullptr ? std::string_view(url) : std::string_view();
  constexpr std::string_view kScheme = "https://";
  if (rest.size() <= kScheme.size() || !std::equal(kScheme.begin(), kScheme.end(), rest.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return settings::kBreachRangeHost;
  }
  rest.remove_prefix(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  return rest.empty() ? std::string(settings::kBreachRangeHost) : std::string(rest);
}

}  // namespace

Outcome cmd_breach_check(Context& ctx, const BreachCheck& c) {
  if (auto allowed = guard_breach_check(); !allowed) return allowed;
  if (auto up = require_daemon(ctx); !up) return up;
  // The daemon reads the same setting for the service it asks.
  write_err(breach_notice(breach_range_host()));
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
