#include "server/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server/accept.hpp"
#include "server/baseline.hpp"
#include "server/tasks.hpp"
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

}  // namespace

asio::awaitable<std::expected<void, base::Error>> run(RunSettings settings) {
  using namespace asio::experimental::awaitable_operators;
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
  options.dev_browser_peer_sha256 = settings.dev_browser_peer_sha256;
  options.baseline_path = *dir / kPeerBaselineFile;
  options.enforce_baseline = settings.peer_baseline_mode == PeerBaselineMode::Enforce;
  auto state = State::create(settings.vault_path, std::move(*log), std::move(options));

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

  auto wait_signal = [&signals]() -> asio::awaitable<void> {
    std::error_code ec;
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  // The accept loop is cancelled when a signal arrives; the listener then
  // goes out of scope here and unlinks the socket file before we return.
  auto serving = accept_loop(*listener, state, ::getuid());
  auto stopping = wait_signal();
  co_await (std::move(serving) || std::move(stopping));
  base::log::info(kTarget, "shutting down");
  co_return std::expected<void, base::Error>{};
}

}  // namespace tresk::daemon::server
