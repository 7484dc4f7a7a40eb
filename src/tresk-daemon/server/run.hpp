#pragma once
// The daemon's body once its options are settled: audit log, state files,
// the shared State (vault locked), the peer baseline, the socket, the tasks,
// then a wait for SIGTERM or SIGINT.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "server/accept.hpp"
#include "server/options.hpp"
#include "tresk/daemon/range_fetcher.hpp"
#include "tresk/base/error.hpp"

namespace tresk::daemon::server {

struct RunSettings {
  std::filesystem::path vault_path;
  std::filesystem::path socket_path;
  std::optional<std::string> dev_browser_peer_sha256;  // 64 lower-case hex
  std::uint64_t idle_lock_secs = 900;
  std::uint64_t audit_rotate_bytes = 67'108'864;
  AuditFsync audit_fsync = AuditFsync::Always;
  bool unlock_from_keystore = false;
  PeerBaselineMode peer_baseline_mode = PeerBaselineMode::Warn;
  AcceptLimits accept;
  // Further event loops, each running on one thread, that accept and serve
  // connections beside the one `run` itself runs on (also one thread).
  std::vector<asio::any_io_executor> extra_loops;
  BreachService breach_service;
  std::optional<std::filesystem::path> sync_ca_file;
  // Where `run` leaves the state it serves, for the exit to free what is
  // still queued on it once the loops have stopped.
  std::shared_ptr<std::weak_ptr<State>> served_state;
};

// Success after a signal shut the daemon down; the socket file is gone by
// then. A live daemon on the socket path fails "binding <path>" with an
// address-in-use cause, which the entry turns into a clean exit.
asio::awaitable<std::expected<void, base::Error>> run(RunSettings settings);

}  // namespace tresk::daemon::server
