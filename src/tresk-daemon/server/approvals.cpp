// Approvals and grants.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::PendingApprovals&) { co_return not_implemented("pending_approvals"); }

asio::awaitable<Outcome> handle(Call&, m::ApprovalDecide&) { co_return not_implemented("approval_decide"); }

asio::awaitable<Outcome> handle(Call&, m::Approve&) { co_return not_implemented("approve"); }

asio::awaitable<Outcome> handle(Call&, m::RequestAccess&) { co_return not_implemented("request_access"); }

asio::awaitable<Outcome> handle(Call&, m::ListGrants&) { co_return not_implemented("list_grants"); }

asio::awaitable<Outcome> handle(Call&, m::ReleaseGrants&) { co_return not_implemented("release_grants"); }

}  // namespace tresk::daemon::server
