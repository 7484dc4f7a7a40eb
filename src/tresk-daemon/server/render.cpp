// Capture, template rendering and taint.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::Capture&) { co_return not_implemented("capture"); }

asio::awaitable<Outcome> handle(Call&, m::RenderTemplate&) { co_return not_implemented("render_template"); }

asio::awaitable<Outcome> handle(Call&, m::TaintCheck&) { co_return not_implemented("taint_check"); }

}  // namespace tresk::daemon::server
