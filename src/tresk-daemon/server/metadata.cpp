// Metadata, inventory, history and duplicate methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::UpdateMetadata&) { co_return not_implemented("update_metadata"); }

asio::awaitable<Outcome> handle(Call&, m::SecretSetInventory&) { co_return not_implemented("secret_set_inventory"); }

asio::awaitable<Outcome> handle(Call&, m::SecretHistoryList&) { co_return not_implemented("secret_history_list"); }

asio::awaitable<Outcome> handle(Call&, m::SecretHistoryRestore&) { co_return not_implemented("secret_history_restore"); }

asio::awaitable<Outcome> handle(Call&, m::SecretDuplicate&) { co_return not_implemented("secret_duplicate"); }

asio::awaitable<Outcome> handle(Call&, m::UpdateBasics&) { co_return not_implemented("update_basics"); }

}  // namespace tresk::daemon::server
