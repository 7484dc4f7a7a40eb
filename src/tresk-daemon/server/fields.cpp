// Sub-field methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::SecretSetField&) { co_return not_implemented("secret_set_field"); }

asio::awaitable<Outcome> handle(Call&, m::SecretMergeField&) { co_return not_implemented("secret_merge_field"); }

asio::awaitable<Outcome> handle(Call&, m::SecretRetype&) { co_return not_implemented("secret_retype"); }

asio::awaitable<Outcome> handle(Call&, m::SecretRemoveField&) { co_return not_implemented("secret_remove_field"); }

asio::awaitable<Outcome> handle(Call&, m::SecretEditField&) { co_return not_implemented("secret_edit_field"); }

asio::awaitable<Outcome> handle(Call&, m::SecretReorderFields&) { co_return not_implemented("secret_reorder_fields"); }

asio::awaitable<Outcome> handle(Call&, m::AddWithFields&) { co_return not_implemented("add_with_fields"); }

asio::awaitable<Outcome> handle(Call&, m::AddFieldWithValue&) { co_return not_implemented("add_field_with_value"); }

}  // namespace tresk::daemon::server
