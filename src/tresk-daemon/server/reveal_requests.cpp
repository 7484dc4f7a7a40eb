// Reveal requests: an agent asks the human to look at a secret.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::RequestReveal&) { co_return not_implemented("request_reveal"); }

asio::awaitable<Outcome> handle(Call&, m::PendingRevealRequests&) { co_return not_implemented("pending_reveal_requests"); }

asio::awaitable<Outcome> handle(Call&, m::RevealRequestDismiss&) { co_return not_implemented("reveal_request_dismiss"); }

}  // namespace tresk::daemon::server
