/*
 * Passes an approval notice to the call's notifier, if it has one, and waits for it.
 */
#include "server/notice.hpp"

#include <utility>

namespace tresk::daemon::server {

asio::awaitable<void> approval_notice(Call& call, std::string name, std::optional<std::string> cwd) {
  if (!call.notify_approval) co_return;
  co_await call.notify_approval(std::move(name), std::move(cwd));
}

}  // namespace tresk::daemon::server
