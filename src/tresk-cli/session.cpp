// `lock`, `unlock` and `status`: the user's direct controls of a running
// daemon. They connect without asking first whether the socket exists.
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "tresk/cli/daemon.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

Outcome cmd_lock(Context& ctx, const Lock&) {
  if (auto checked = check_daemon_vault(ctx); !checked) return checked;
  // Any successful answer counts as locked; its kind isn't looked at, unlike in unlock.
  auto answer = daemon_call(socket_path(), method::Lock{});
  if (!answer) return std::unexpected(std::move(answer.error()));
  out_line("Daemon locked.");
  return {};
}

Outcome cmd_unlock(Context& ctx, const Unlock&) {
  if (auto checked = check_daemon_vault(ctx); !checked) return checked;
  // Retrying makes sense only when a person can type something new. With a passphrase option, the
  // stdin flag or input that isn't a terminal, the budget is a single attempt.
  const bool interactive = !ctx.cli.passphrase && !ctx.cli.passphrase_stdin && ::isatty(STDIN_FILENO);
  const unsigned budget = interactive ? 3 : 1;
  for (unsigned attempt = 1;; ++attempt) {
    auto passphrase = read_passphrase(ctx.cli, false);
    if (!passphrase) return std::unexpected(std::move(passphrase.error()));
    auto answer = expect_result<result::Ok>(daemon_call(socket_path(), method::Unlock{*passphrase}));
    if (answer) {
      out_line("Daemon unlocked.");
      return {};
    }
    // With a budget of 3, the first wrong passphrase leaves 2 and the second leaves 1, each
    // followed by a new prompt; the third leaves 0 and returns the daemon's error. Errors other
    // than a bad passphrase return at once, since typing again wouldn't help.
    const unsigned remaining = budget - attempt;
    if (daemon_error_code(answer.error()) != proto::ipc::ErrorCode::BadPassphrase || remaining == 0) {
      return std::unexpected(std::move(answer.error()));
    }
    err_line(fmt::format("Wrong passphrase. {} attempt{} remaining.", remaining, remaining == 1 ? "" : "s"));
  }
}

// Skips the vault check that lock and unlock make first, so it reports on whichever daemon answers
// the socket, including its vault path.
Outcome cmd_status(Context&, const Status&) {
  const auto socket = socket_path();
  auto answer = daemon_call(socket, method::Status{});
  if (!answer) {
    // The message must be read before the error is moved into the return value below.
    err_line(fmt::format("daemon unreachable at {}: {}", socket.string(), answer.error().message()));
    err_line("(start it with `tresk daemon start`)");
    return std::unexpected(std::move(answer.error()));
  }
  auto* status = std::get_if<result::Status>(&*answer);
  if (!status) return std::unexpected(unexpected_response());
  char version[16];
  // `to_chars` writes no terminating zero, so the length comes from the end pointer it returns:
  // version 12 gives a view of two characters.
  const auto digits = std::to_chars(version, version + sizeof version, status->protocol_version).ptr;
  // One write for the four lines: a reader such as the session script sees
  // the whole answer or nothing.
  Lines out;
  out.line("socket:     ", socket.native())
      .line("protocol:   v", std::string_view(version, static_cast<std::size_t>(digits - version)))
      .line("vault:      ", status->vault_path)
      .line("state:      ", status->unlocked ? "unlocked" : "locked");
  out.write(stdout);
  return {};
}

}  // namespace tresk::cli
