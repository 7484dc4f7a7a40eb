// Party, project and space methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::PartyCreate&) { co_return not_implemented("party_create"); }

asio::awaitable<Outcome> handle(Call&, m::PartyList&) { co_return not_implemented("party_list"); }

asio::awaitable<Outcome> handle(Call&, m::PartyDescribe&) { co_return not_implemented("party_describe"); }

asio::awaitable<Outcome> handle(Call&, m::PartyUpdate&) { co_return not_implemented("party_update"); }

asio::awaitable<Outcome> handle(Call&, m::ProjectCreate&) { co_return not_implemented("project_create"); }

asio::awaitable<Outcome> handle(Call&, m::ProjectList&) { co_return not_implemented("project_list"); }

asio::awaitable<Outcome> handle(Call&, m::ProjectDescribe&) { co_return not_implemented("project_describe"); }

asio::awaitable<Outcome> handle(Call&, m::ProjectUpdate&) { co_return not_implemented("project_update"); }

asio::awaitable<Outcome> handle(Call&, m::SpaceCreate&) { co_return not_implemented("space_create"); }

asio::awaitable<Outcome> handle(Call&, m::SpaceList&) { co_return not_implemented("space_list"); }

asio::awaitable<Outcome> handle(Call&, m::SpaceUpdate&) { co_return not_implemented("space_update"); }

asio::awaitable<Outcome> handle(Call&, m::SpaceDelete&) { co_return not_implemented("space_delete"); }

}  // namespace tresk::daemon::server
