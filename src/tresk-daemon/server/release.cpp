// Secret release: values leave the daemon here, each audited first.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::Resolve&) { co_return not_implemented("resolve"); }

asio::awaitable<Outcome> handle(Call&, m::Reveal&) { co_return not_implemented("reveal"); }

asio::awaitable<Outcome> handle(Call&, m::ScrubRegister&) { co_return not_implemented("scrub_register"); }

asio::awaitable<Outcome> handle(Call&, m::ScrubFetch&) { co_return not_implemented("scrub_fetch"); }

}  // namespace tresk::daemon::server
