// Vault lifecycle and secret records.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::Status&) { co_return not_implemented("status"); }

asio::awaitable<Outcome> handle(Call&, m::Unlock&) { co_return not_implemented("unlock"); }

asio::awaitable<Outcome> handle(Call&, m::Lock&) { co_return not_implemented("lock"); }

asio::awaitable<Outcome> handle(Call&, m::List&) { co_return not_implemented("list"); }

asio::awaitable<Outcome> handle(Call&, m::Add&) { co_return not_implemented("add"); }

asio::awaitable<Outcome> handle(Call&, m::Update&) { co_return not_implemented("update"); }

asio::awaitable<Outcome> handle(Call&, m::Delete&) { co_return not_implemented("delete"); }

asio::awaitable<Outcome> handle(Call&, m::Restore&) { co_return not_implemented("restore"); }

asio::awaitable<Outcome> handle(Call&, m::ListDeleted&) { co_return not_implemented("list_deleted"); }

asio::awaitable<Outcome> handle(Call&, m::PurgePrepare&) { co_return not_implemented("purge_prepare"); }

asio::awaitable<Outcome> handle(Call&, m::Purge&) { co_return not_implemented("purge"); }

asio::awaitable<Outcome> handle(Call&, m::Audit&) { co_return not_implemented("audit"); }

asio::awaitable<Outcome> handle(Call&, m::Describe&) { co_return not_implemented("describe"); }

}  // namespace tresk::daemon::server
