// Finding the daemon and sending it one request.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "tresk/cli/daemon.hpp"
#include "tresk/cli/secret_commands.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::cli {
namespace {

namespace fs = std::filesystem;

// Works on a copy, since replace_extension changes the path it is called on.
fs::path with_extension(const fs::path& socket, const char* extension) {
  fs::path out = socket;
  out.replace_extension(extension);
  return out;
}

}  // namespace

std::expected<proto::ipc::result::Status, base::Error> daemon_status() {
  return expect_result<proto::ipc::result::Status>(daemon_call(socket_path(), proto::ipc::method::Status{}));
}

// A variable that is set but empty still wins over the default; the empty path then makes
// daemon_reachable answer false.
fs::path socket_path() {
  if (const char* value = std::getenv("TRESK_SOCKET")) return fs::path(value);
  return ipc::default_socket_path();
}

fs::path pid_file_path(const fs::path& socket) { return with_extension(socket, "pid"); }
fs::path log_file_path(const fs::path& socket) { return with_extension(socket, "log"); }

// Only tells that something exists at the path. A socket file left behind by a dead daemon counts
// too, so callers must still expect the call itself to fail.
bool daemon_reachable() {
  const fs::path path = socket_path();
  if (path.empty()) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Answer daemon_call(const fs::path& socket, proto::ipc::Method method) {
  auto answer = ipc::call_blocking(socket.string(), std::move(method));
  if (!answer) return std::unexpected(ipc_failure(answer.error()));
  return std::move(*answer);
}

// Differs from daemon_call in one case: a missing socket file or a refused connection, the two
// signs that no daemon listens, becomes the fixed kDaemonSocketGone message. Every other failure
// is worded by ipc_failure.
Answer daemon_rpc(proto::ipc::Method method) {
  auto answer = ipc::call_blocking(socket_path().string(), std::move(method));
  if (answer) return std::move(*answer);
  const ipc::IpcError& error = answer.error();
  if (error.kind() == ipc::IpcError::Kind::Io) {
    const std::error_code code = error.io_code();
    if (code == std::errc::no_such_file_or_directory || code == std::errc::connection_refused) {
      return std::unexpected(base::Error(std::string(kDaemonSocketGone)));
    }
  }
  return std::unexpected(ipc_failure(error));
}

namespace {

// `text` as one word a shell reads back unchanged, quoted only when needed.
std::string shell_word(std::string_view text) {
  // An empty text must be quoted or the word would vanish from the command line. The cast matters
  // because isalnum is undefined for negative char values.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
  });
  return plain ? std::string(text) : shell_escape(text);
}

}  // namespace

// Resolves links and dot segments and makes both paths absolute, also for files that do not exist
// yet. If that fails, the paths are compared as they were given.
bool same_vault_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return a == b;
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return a == b;
  return ca == cb;
}

// Objects only to a vault the user named with --vault; without it, whichever vault the daemon
// serves is accepted. An unanswered status request passes as well, which leaves the failure to be
// reported by the caller's own request.
std::expected<void, base::Error> check_daemon_vault(const Context& ctx) {
  if (!ctx.cli.vault) return {};
  auto status = daemon_status();
  if (!status) return {};
  if (same_vault_path(ctx.vault_path, status->vault_path)) return {};
  return std::unexpected(base::Error(fmt::format(
      "--vault names {} but the daemon on {} serves {}; run `tresk daemon stop` and then `tresk --vault {} daemon "
      "start`, or leave out --vault to use the vault it serves",
      ctx.vault_path.string(), socket_path().string(), status->vault_path, shell_word(ctx.vault_path.string()))));
}

// Has three outcomes: false when there is no socket, true when the daemon may be used, and an
// error when it serves another vault than the one named. The error must not be treated as false,
// or the command would quietly go on without the daemon.
std::expected<bool, base::Error> use_daemon(const Context& ctx) {
  if (!daemon_reachable()) return false;
  if (auto checked = check_daemon_vault(ctx); !checked) return std::unexpected(std::move(checked.error()));
  return true;
}

std::expected<void, base::Error> require_daemon(const Context& ctx) {
  if (!daemon_reachable()) return std::unexpected(base::Error(std::string(kDaemonUnreachable)));
  return check_daemon_vault(ctx);
}

// Guards commands that write the vault file directly. Only a daemon that answers, is unlocked and
// serves this very file stands in the way; a locked one, or one on another vault, does not. The
// path is compared even when --vault was not given.
std::expected<void, base::Error> refuse_if_daemon_holds_vault(const Context& ctx) {
  if (!daemon_reachable()) return {};
  auto status = daemon_status();
  if (!status || !status->unlocked || !same_vault_path(ctx.vault_path, status->vault_path)) return {};
  return std::unexpected(base::Error(fmt::format(
      "the daemon on {} has {} unlocked, and its next save would undo a change written to the file now; run "
      "`tresk lock` (or `tresk daemon stop`) first, then retry",
      socket_path().string(), status->vault_path)));
}

}  // namespace tresk::cli
