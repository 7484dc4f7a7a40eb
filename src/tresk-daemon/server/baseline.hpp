#pragma once
// The peer baseline: the digests of the system's own programs that the
// installer pins in peer-baseline.json, and its reload when the file is
// rewritten while the daemon runs. Also the once-per-executable warning for
// clients that still speak protocol version 0.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/daemon/dispatch.hpp"
#include "tresk/daemon/state.hpp"

namespace tresk::daemon::server {

inline constexpr std::string_view kPeerBaselineFile = "peer-baseline.json";

// The digests listed under `binaries` of {"version": n, "binaries": {name:
// digest}}; nothing when the file cannot be read or parsed, or lists none.
std::optional<std::set<std::string>> load_peer_baseline_at(const std::filesystem::path& path);

// The file's modification time, when its metadata can be read.
std::optional<std::filesystem::file_time_type> baseline_mtime(const std::filesystem::path& path);

// The first step of every connection: reloads the baseline when its file
// changed, then warns once per executable (log and a "warn" audit entry)
// about a peer whose digest is not in it. The request proceeds regardless.
asio::awaitable<void> maybe_warn_unpinned_peer(Call& call);

// Whether the peer's digest is in the loaded baseline (exact text).
bool peer_is_pinned(const State& state, const std::optional<ipc::PeerInfo>& peer);

// Logs the legacy-protocol warning the first time this process sees the
// peer's executable path ("<unknown peer>" without one).
void warn_legacy_protocol_zero(const std::optional<ipc::PeerInfo>& peer);

}  // namespace tresk::daemon::server
