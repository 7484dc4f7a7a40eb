// Backup and passphrase methods.

#include "server/frame.hpp"
#include "server/handlers.hpp"

namespace tresk::daemon::server {

asio::awaitable<Outcome> handle(Call&, m::BackupExport&) { co_return not_implemented("backup_export"); }

asio::awaitable<Outcome> handle(Call&, m::BackupImport&) { co_return not_implemented("backup_import"); }

asio::awaitable<Outcome> handle(Call&, m::RotatePassphrase&) { co_return not_implemented("rotate_passphrase"); }

}  // namespace tresk::daemon::server
