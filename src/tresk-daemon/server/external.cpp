#include "server/external.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tresk/base/log.hpp"
#include "tresk/base/run.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd::server";
constexpr auto kNotifyTimeout = std::chrono::seconds(10);

}  // namespace

asio::awaitable<void> notify(std::string title, std::string body) {
  std::vector<std::string> argv{"notify-send", std::move(title), std::move(body)};
  const base::RunOptions options{.timeout = kNotifyTimeout};
  auto r = co_await base::run_program(std::move(argv), options);
  if (!r || r->exit_status != 0) base::log::debug(kTarget, "desktop notice not shown", {{"program", "notify-send"}});
}

asio::awaitable<void> notify_approval_needed(std::string name, std::optional<std::string> cwd) {
  const std::string place = cwd ? fmt::format(" (session in {})", *cwd) : std::string();
  std::string body = fmt::format("An agent wants to use {}{}. Approve in Vantrel.", name, place);
  co_await notify("Vantrel \u2014 approval needed", std::move(body));
}

asio::awaitable<void> notify_reveal_requested(std::string name) {
  std::string body = fmt::format("Claude asked to show {}. Open Vantrel to reveal it.", name);
  co_await notify("Vantrel \u2014 reveal requested", std::move(body));
}

asio::awaitable<void> notify_rotation_overdue(std::string message) { co_await notify("Vantrel", std::move(message)); }

}  // namespace tresk::daemon::server
