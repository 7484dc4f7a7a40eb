// Secret policy methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::SecretSetNeverReveal&) { co_return not_implemented("secret_set_never_reveal"); }

asio::awaitable<Outcome> handle(Call&, m::SecretSetApproval&) { co_return not_implemented("secret_set_approval"); }

asio::awaitable<Outcome> handle(Call&, m::SecretSetAcl&) { co_return not_implemented("secret_set_acl"); }

asio::awaitable<Outcome> handle(Call&, m::SetRotation&) { co_return not_implemented("set_rotation"); }

asio::awaitable<Outcome> handle(Call&, m::RotationDue&) { co_return not_implemented("rotation_due"); }

}  // namespace tresk::daemon::server
