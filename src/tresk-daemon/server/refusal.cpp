/*
 * Writes the "denied" entry first, then builds the refusal the caller returns.
 */
#include "server/refusal.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> refuse_role(Call& call, std::string_view action, std::string_view message) {
  co_await audit(call, std::nullopt, action, "denied");
  co_return err(ErrorCode::Forbidden, message);
}

}  // namespace tresk::daemon::server
