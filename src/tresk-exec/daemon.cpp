/*
 * Gives blocking callers a way to ask the daemon one question over its socket, and reads the
 * socket path and session from the environment. Each call makes its own event loop and connection,
 * runs them under a time limit, and reports either the answer or a failure that says whether the
 * connection had been made.
 */
#include "tresk/exec/daemon.hpp"

#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "tresk/base/unicode.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::exec {

DaemonCall socket_call(std::string socket_path, std::chrono::milliseconds timeout) {
  return [socket_path = std::move(socket_path), timeout](proto::ipc::Method method) -> CallResult {
    asio::io_context io(1);
    std::optional<CallResult> out;
    // Tells a timeout while connecting from one while waiting for the answer; the final return
    // depends on it.
    bool connected = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto client = co_await ipc::Client::connect(io.get_executor(), socket_path);
          if (!client) {
            out.emplace(std::unexpected(CallFailure{true, std::move(client.error())}));
            co_return;
          }
          connected = true;
          // The method can be moved because it is sent once; there is no retry.
          auto reply = co_await client->call(std::move(method));
          if (reply) {
            out.emplace(std::move(*reply));
          } else {
            out.emplace(std::unexpected(CallFailure{false, std::move(reply.error())}));
          }
        },
        [](std::exception_ptr e) {
          // Rethrowing inside the handler lets an exception leave run_for and reach the caller of
          // this function.
          if (e) std::rethrow_exception(e);
        });
    // Returns when the work is done or the time is up, whichever comes first. One limit covers
    // connecting and answering together.
    io.run_for(timeout);
    if (out) return std::move(*out);
    // What is still pending goes with the io_context, which closes the socket.
    return std::unexpected(CallFailure{
        !connected, ipc::IpcError::io(std::make_error_code(std::errc::timed_out),
                                      "no answer from the daemon within " + std::to_string(timeout.count()) + " ms")});
  };
}

std::string socket_from_env() {
  // A variable that is set is used as it stands; the default applies only when it is absent.
  if (const char* raw = std::getenv("TRESK_SOCKET")) return raw;
  return ipc::default_socket_path().string();
}

std::optional<std::string> session_from_env() {
  const char* raw = std::getenv("TRESK_SESSION");
  // An empty or non-UTF-8 session counts as none and is not reported as an error.
  if (raw == nullptr || *raw == '\0' || !base::unicode::is_valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace tresk::exec
