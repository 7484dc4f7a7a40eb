/*
 * Connections are checked against an in-memory set of pinned digests, which is kept in step with
 * its file by modification time. A quick look at the time comes first and is repeated inside the
 * state's reload step; a file that is missing, broken or still changing leaves the previous set in
 * place. A digest outside the set leads to a log line and an audit entry and never stops the
 * request. The protocol warning stands apart, with its own process-wide record of paths.
 */
#include "server/baseline.hpp"

#include <map>
#include <mutex>
#include <system_error>

#include "server/frame.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/json.hpp"
#include "tresk/base/log.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd::server";

struct BaselineFile {
  std::uint32_t version = 0;
  std::map<std::string, std::string> binaries;

  static constexpr std::string_view json_name = "PeerBaseline";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("version", &BaselineFile::version), field("binaries", &BaselineFile::binaries)};
  }
};

}  // namespace

std::optional<std::set<std::string>> load_peer_baseline_at(const std::filesystem::path& path) {
  auto text = base::fs::read_file(path);
  if (!text) return std::nullopt;
  auto file = base::json::from_json<BaselineFile>(*text);
  // An empty list counts as a failed load. Otherwise it would replace a good baseline with a set
  // in which no peer is pinned.
  if (!file || file->binaries.empty()) return std::nullopt;
  std::set<std::string> digests;
  // Names are dropped, and two programs with the same digest become one entry.
  for (auto& [name, digest] : file->binaries) digests.insert(std::move(digest));
  return digests;
}

std::optional<std::filesystem::file_time_type> baseline_mtime(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

namespace {

// A file that is gone keeps the loaded baseline in force.
bool changed_since(const std::optional<PeerBaseline>& loaded, std::optional<std::filesystem::file_time_type> now) {
  if (!now) return false;
  // Any difference counts, not just a later time, so a restored file with an older time is loaded
  // too.
  return !loaded || !loaded->modified || *loaded->modified != *now;
}

}  // namespace

asio::awaitable<void> maybe_warn_unpinned_peer(Call& call) {
  State& state = *call.state;
  const auto& path = state.baseline_path();
  if (!path.empty() && changed_since(state.peer_baseline(), baseline_mtime(path))) {
    // Checked again under the lock: another connection may have reloaded it.
    auto reload = [&path](const std::optional<PeerBaseline>& loaded) -> std::optional<PeerBaseline> {
      // Taken before the read on purpose. If the time were taken only afterwards, old content
      // could be stored with the new time and the rewrite would go unnoticed.
      const auto before = baseline_mtime(path);
      if (!changed_since(loaded, before)) return std::nullopt;
      auto digests = load_peer_baseline_at(path);
      // Nothing is recorded on failure, so the next connection sees the same difference and tries
      // again.
      if (!digests) return std::nullopt;
      // A file written while we read it (a truncating write changes the
      // time twice) is taken by a later connection, with its final time.
      if (baseline_mtime(path) != before) return std::nullopt;
      base::log::info(kTarget, "peer baseline reloaded after rewrite", {{"pinned", digests->size()}});
      return PeerBaseline{std::move(*digests), before};
    };
    state.reload_peer_baseline(reload);
  }

  const auto baseline = state.peer_baseline();
  if (!baseline || !call.peer || !call.peer->exe_path || !call.peer->exe_sha256) co_return;
  if (baseline->digests.contains(*call.peer->exe_sha256)) co_return;
  // Asked last because asking uses up the path's one warning; a pinned peer must not spend it.
  if (!state.peer_warn_once(*call.peer->exe_path)) co_return;
  base::log::warn(kTarget,
                  "peer binary is not in the install baseline (warn-only; requests proceed). Re-run `tresk install` "
                  "after rebuilding to refresh the baseline.",
                  {{"peer_exe", *call.peer->exe_path}, {"peer_sha256", *call.peer->exe_sha256}});
  co_await audit(call, std::nullopt, "peer_unpinned", "warn");
}

bool peer_is_pinned(const State& state, const std::optional<ipc::PeerInfo>& peer) {
  if (!peer || !peer->exe_sha256) return false;
  const auto baseline = state.peer_baseline();
  // False until a baseline has been loaded; this function does not trigger a load itself.
  return baseline && baseline->digests.contains(*peer->exe_sha256);
}

void warn_legacy_protocol_zero(const std::optional<ipc::PeerInfo>& peer) {
  // Shared by the connections of the whole process, hence the lock. The set gains one entry per
  // distinct path and is not cleared here.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  const std::string exe = peer && peer->exe_path ? *peer->exe_path : std::string("<unknown peer>");
  std::lock_guard lock(mutex);
  if (!seen.insert(exe).second) return;
  base::log::warn(kTarget,
                  "legacy protocol_version=0 request accepted (deprecated, removal tracked for Fase 3) \u2014 rebuild "
                  "or reinstall the client this binary belongs to",
                  {{"peer_exe", exe}});
}

}  // namespace tresk::daemon::server
