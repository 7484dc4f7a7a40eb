// First run and keystore methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::Capabilities&) { co_return not_implemented("capabilities"); }

asio::awaitable<Outcome> handle(Call&, m::FirstRunCommit&) { co_return not_implemented("first_run_commit"); }

asio::awaitable<Outcome> handle(Call&, m::RestashKeychain&) { co_return not_implemented("restash_keychain"); }

asio::awaitable<Outcome> handle(Call&, m::UnlockMethodStatus&) { co_return not_implemented("unlock_method_status"); }

asio::awaitable<Outcome> handle(Call&, m::TryAutoRestash&) { co_return not_implemented("try_auto_restash"); }

}  // namespace tresk::daemon::server
