#pragma once
// The tool's client side of treskd: where its socket is, whether it counts as
// running, one request per connection, and the `daemon start|stop|log`
// commands that run treskd as a detached child.
//
// The rule every command follows: a command that may work offline asks
// daemon_reachable() (the socket path exists; nothing connects) and talks to
// the daemon when it is true (use_daemon); a command that needs the daemon
// fails at once with kDaemonUnreachable when it is false (require_daemon).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "tresk/base/error.hpp"
#include "tresk/cli/dispatch.hpp"
#include "tresk/cli/errors.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::cli {

inline constexpr std::string_view kDaemonUnreachable =
    "daemon unreachable; run `tresk daemon start` and `tresk unlock` first";
inline constexpr std::string_view kDaemonSocketGone = "daemon socket went away; run `tresk daemon start`";

using Answer = std::expected<proto::ipc::ResponseBody, base::Error>;

// TRESK_SOCKET when present (unchanged, even empty), else the per-user
// default. Computed afresh on every call.
std::filesystem::path socket_path();

// The socket path with its extension replaced by "pid" / "log" (".pid" /
// ".log" appended when it has none).
std::filesystem::path pid_file_path(const std::filesystem::path& socket);
std::filesystem::path log_file_path(const std::filesystem::path& socket);

// True when the socket path exists (symbolic links followed). Never connects.
bool daemon_reachable();

// One request to socket_path(). A socket nobody listens on (missing file,
// connection refused) is kDaemonSocketGone; every other failure is the
// IpcError's chain (ipc_failure), a daemon answer "err" among them.
Answer daemon_rpc(proto::ipc::Method method);

// One request to `socket`; connection failures come back unchanged.
Answer daemon_call(const std::filesystem::path& socket, proto::ipc::Method method);

// The answer's result of kind R, or unexpected_response().
template <class R>
std::expected<R, base::Error> expect_result(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto* r = std::get_if<R>(&*answer)) return std::move(*r);
  return std::unexpected(unexpected_response());
}

// Way A: whether the command talks to the daemon (the socket exists) or
// works on the vault file. Fails when --vault names another vault than the
// one the running daemon serves.
std::expected<bool, base::Error> use_daemon(const Context& ctx);

// Way B: success when the socket exists (and serves the vault --vault
// names), else kDaemonUnreachable before anything else happens.
std::expected<void, base::Error> require_daemon(const Context& ctx);

// The daemon's `status` answer on the socket.
std::expected<proto::ipc::result::Status, base::Error> daemon_status();

// Fails with an error naming both paths when --vault (or TRESK_VAULT_PATH)
// is given and the daemon answering on the socket serves another vault. A
// daemon that does not answer `status` passes: the command's own request
// reports that.
std::expected<void, base::Error> check_daemon_vault(const Context& ctx);

// Before the tool writes the vault file itself: fails when a daemon answers
// on the socket with that same vault unlocked in memory, since its next save
// would silently undo the write.
std::expected<void, base::Error> refuse_if_daemon_holds_vault(const Context& ctx);

// True when both name the same file (made absolute, links resolved as far as
// they exist).
bool same_vault_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `daemon start`: starts treskd detached, for the vault that --vault (or
// TRESK_VAULT_PATH) names, and waits until it answers `status` on the
// socket; when it does not, says so with the end of its log and fails. A
// daemon already answering there for another vault is that mismatch's error.
Outcome daemon_start(const Context& ctx, std::uint64_t idle_lock_secs);
// `daemon stop`: SIGTERM to the pid file's process, only when that process
// is a treskd.
Outcome daemon_stop();
// `daemon log`: the last `tail` lines of the log file.
Outcome daemon_log(std::uint64_t tail);

// Whether process `pid` runs an executable named treskd.
bool is_treskd_process(long pid);

}  // namespace tresk::cli
