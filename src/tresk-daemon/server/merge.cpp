// Entity merge and deletion.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::EntityMerge&) { co_return not_implemented("entity_merge"); }

asio::awaitable<Outcome> handle(Call&, m::ProjectDelete&) { co_return not_implemented("project_delete"); }

asio::awaitable<Outcome> handle(Call&, m::PartyDelete&) { co_return not_implemented("party_delete"); }

}  // namespace tresk::daemon::server
