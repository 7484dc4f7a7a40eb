#include "server/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server/accept.hpp"
#include "server/baseline.hpp"
#include "server/tasks.hpp"
#include "server/template.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/base/log.hpp"
#include "tresk/daemon/rendered_paths.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/ipc/listener.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd::server";

std::string display(const std::filesystem::path& p) { return p.string(); }

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// How long shutdown waits for the accept loops to see their acceptors
// closed (10 ms polls).
constexpr int kLoopStopPolls = 500;

// One event loop's acceptor, and whether its accept loop has ended.
struct LoopAcceptor {
  asio::any_io_executor executor;
  std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor;
};

// Older than any write in progress could be: what a killed writer left.
constexpr std::chrono::minutes kStaleTemporaryAge{15};

// The temporaries of our own writes that a `kill -9` left behind: the vault's
// the rendered table's and the browser taint file's beside the vault, and
// each rendered file's.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::filesystem::path& vault_path,
                              const RenderedTable& rendered) {
  const std::string vault_name = vault_path.filename().string();
  std::size_t removed = base::fs::remove_stale_files(
      dir,
      [&](std::string_view name) {
        return base::fs::is_atomic_temporary_of(name, vault_name) ||
               base::fs::is_atomic_temporary_of(name, kRenderedPathsFile) ||
               base::fs::is_atomic_temporary_of(name, kBrowserTaintFile);
      },
      kStaleTemporaryAge);
  for (const auto& [key, names] : rendered) {
    const std::filesystem::path file(key);
    const std::string base = file.filename().string();
    removed += base::fs::remove_stale_files(
        file.parent_path(), [&](std::string_view name) { return is_render_temporary_of(name, base); },
        kStaleTemporaryAge);
  }
  if (removed != 0) base::log::info(kTarget, "removed stale temporary files", {{"count", removed}});
}

}  // namespace

asio::awaitable<std::expected<void, base::Error>> run(RunSettings settings) {
  auto executor = co_await asio::this_coro::executor;

  const auto dir = state_directory(settings.vault_path);
  if (!dir) {
    co_return std::unexpected(base::Error(fmt::format("vault path {} names no file", display(settings.vault_path))));
  }

  auto log = audit::AuditLog::open_with(*dir, settings.audit_fsync == AuditFsync::OnRotate, settings.audit_rotate_bytes);
  if (!log) {
    co_return std::unexpected(
        base::Error::from(log.error()).context(fmt::format("opening audit log in {}", display(*dir))));
  }

  StateOptions options;
  options.rendered = load_rendered_paths(*dir);
  options.browser = load_browser_registry(*dir / kBrowserTaintFile, unix_now());
  remove_stale_temporaries(*dir, settings.vault_path, options.rendered);
  options.dev_browser_peer_sha256 = settings.dev_browser_peer_sha256;
  options.baseline_path = *dir / kPeerBaselineFile;
  options.enforce_baseline = settings.peer_baseline_mode == PeerBaselineMode::Enforce;
  options.breach_service = settings.breach_service;
  options.sync_ca_file = settings.sync_ca_file;
  options.audit_flushes_each_record = settings.audit_fsync == AuditFsync::Always;
  auto state = State::create(settings.vault_path, std::move(*log), std::move(options));
  if (settings.served_state) *settings.served_state = state;

  if (const auto parent = settings.vault_path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      co_return std::unexpected(base::Error(ec.message(), ec)
                                    .context(fmt::format("creating parent dir for {}", display(settings.vault_path))));
    }
  }

  if (state->enforce_baseline()) {
    base::log::warn(kTarget,
                    "--peer-baseline-mode enforce: binaries outside the install baseline are refused every privileged "
                    "role. Re-run `tresk install` after every rebuild.");
  }
  if (auto digests = load_peer_baseline_at(state->baseline_path())) {
    base::log::info(kTarget, "peer baseline armed",
                    {{"pinned", digests->size()}, {"mode", log_form(settings.peer_baseline_mode)}});
    state->set_peer_baseline(PeerBaseline{std::move(*digests), baseline_mtime(state->baseline_path())});
  } else {
    base::log::debug(kTarget, "no peer baseline; run `tresk install` to arm warn-only pinning");
  }
  if (settings.unlock_from_keystore) {
    base::log::info(kTarget, "--unlock-from-keystore is a no-op on this platform (vantrel-session unlocks here)");
  }

  // Taken before the socket exists: a SIGTERM sent as soon as the socket
  // answers must reach the clean shutdown below, not the default action that
  // would leave the socket file behind.
  asio::signal_set signals(executor, SIGTERM, SIGINT);

  // The listener removes only a stale socket; any other file at the path
  // (a mistyped --socket naming a user's file) fails start-up untouched.
  auto listener = ipc::UnixIpcListener::bind(executor, settings.socket_path);
  if (!listener) {
    co_return std::unexpected(
        base::Error::from(listener.error()).context(fmt::format("binding {}", display(settings.socket_path))));
  }
  base::log::info(kTarget, "listening", {{"socket", display(settings.socket_path)}});

  if (settings.idle_lock_secs != 0) asio::co_spawn(executor, idle_lock_task(state, settings.idle_lock_secs), asio::detached);
  asio::co_spawn(executor, purge_task(state, purge_period()), asio::detached);
  asio::co_spawn(executor, rotation_task(state), asio::detached);

  // One accept loop per event loop, each on its own acceptor of the socket
  // and serving what it accepts on its own thread. The shutdown closes each
  // acceptor on its loop's thread: a pending accept then ends at once, and
  // a loop between two accepts finds its acceptor closed at the next.
  auto serving = std::make_shared<ipc::UnixIpcListener>(std::move(*listener));
  std::vector<LoopAcceptor> loops;
  loops.push_back({executor, std::shared_ptr<asio::local::stream_protocol::acceptor>(serving, &serving->acceptor())});
  for (const auto& extra : settings.extra_loops) {
    auto duplicate = serving->duplicate_acceptor(extra);
    if (!duplicate) {
      base::log::warn(kTarget, "an event loop gets no acceptor; the others serve",
                      {{"error", duplicate.error().message()}});
      continue;
    }
    loops.push_back({extra, std::make_shared<asio::local::stream_protocol::acceptor>(std::move(*duplicate))});
  }
  auto shared = share_accept_limits(settings.accept);
  auto loops_running = std::make_shared<std::atomic<std::size_t>>(loops.size());
  for (const auto& loop : loops) {
    auto body = [](std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor, std::shared_ptr<State> state,
                   std::shared_ptr<AcceptShared> shared) -> asio::awaitable<void> {
      co_await accept_loop(*acceptor, std::move(state), ::getuid(), std::move(shared));
    };
    asio::co_spawn(loop.executor, body(loop.acceptor, state, shared),
                   [loops_running](std::exception_ptr) { loops_running->fetch_sub(1); });
  }

  std::error_code ec;
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  base::log::info(kTarget, "shutting down");

  for (const auto& loop : loops) {
    asio::post(loop.executor, [acceptor = loop.acceptor] {
      std::error_code ignored;
      acceptor->close(ignored);
    });
  }
  asio::steady_timer poll(executor);
  for (int waited = 0; loops_running->load() != 0 && waited < kLoopStopPolls; ++waited) {
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (loops_running->load() != 0) base::log::warn(kTarget, "an accept loop did not stop in time; exiting without it");
  loops.clear();
  // Dropping the last reference unlinks the socket file.
  serving.reset();
  co_return std::expected<void, base::Error>{};
}

}  // namespace tresk::daemon::server
