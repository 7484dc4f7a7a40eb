#pragma once
// The server's one way to the daemon: a connection per request, the session
// helper started once when the daemon cannot be reached, and every secret
// listing cut down for the model before a tool sees it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/ipc/client.hpp"
#include "tresk/ipc/error.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/state.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::mcp {

using DaemonReply = std::expected<proto::ipc::ResponseBody, RpcError>;

// Sends `method` as given (callers set role `mcp`) and returns the reply.
// Errors are -32603: a guidance text when the daemon stays unreachable,
// else "daemon call: " and the client error's text.
asio::awaitable<DaemonReply> call_daemon(const ServerState& state, proto::ipc::Method method);

// A failed request with the daemon's own error code, when the daemon
// answered one: callers that act on a refusal go by the code, not its text.
struct DaemonFailure {
  RpcError error;
  std::optional<proto::ipc::ErrorCode> code;
};
asio::awaitable<std::expected<proto::ipc::ResponseBody, DaemonFailure>> call_daemon_coded(const ServerState& state,
                                                                                          proto::ipc::Method method);

// One exchange as call_daemon makes it, with the reply kept as the daemon's
// bytes: for an answer written straight from them. The frame is wiped when
// the reply goes.
struct RawReply {
  base::SecretBuffer body;
  std::string request_id;
  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};
asio::awaitable<std::expected<RawReply, RpcError>> call_daemon_raw(const ServerState& state,
                                                                   proto::ipc::Method method);
// The reply read the strict way and cut down for the model: what call_daemon
// gives for the same bytes.
DaemonReply read_raw_reply(const RawReply& reply);

// call_daemon with the blocking client, for a call run on the loop's own
// thread; `options` carry what it serves while it waits. Nothing when the
// daemon's socket could not be connected: `method` is left as it was, and
// the caller goes by call_daemon, which may start the session helper.
std::optional<DaemonReply> call_daemon_plain(const ServerState& state, proto::ipc::Method& method,
                                             ipc::ClientOptions options);

// How long the session helper may take to bring the daemon up. It starts a
// service and waits for its socket, which the installer itself allows 10 s;
// three times that leaves room for a loaded machine, and a helper that
// hangs no longer holds the server (which reads nothing meanwhile) for good.
inline constexpr std::chrono::seconds kSessionHelperTimeout{30};

// A connection to the daemon; when the first attempt fails, `helper` (when
// it exists) is run for at most `helper_timeout` and one more attempt made,
// and then the guidance text is the error.
asio::awaitable<std::expected<ipc::Client, RpcError>> connect_daemon(const std::string& socket_path,
                                                                     const std::optional<std::filesystem::path>& helper,
                                                                     std::chrono::milliseconds helper_timeout);

// `vantrel-session` in the directory of this program's own executable
// (links resolved); nothing when that path cannot be found.
std::optional<std::filesystem::path> sibling_binary();

// The vault file whose presence picks the guidance text: TRESK_VAULT_PATH
// when set (even empty), else ~/.tresk/vault.tresk, else that path relative
// to the working directory when HOME is unset or empty.
std::filesystem::path guidance_vault_path(const std::optional<std::string>& tresk_vault_path,
                                          const std::optional<std::string>& home);

// The text an agent relays when the daemon stays down, chosen by whether the
// vault file exists.
std::string unreachable_guidance(const std::filesystem::path& vault_path);

// "daemon call: <text>" for a failed exchange.
RpcError daemon_call_error(const ipc::IpcError& error);

// The model's view of every secret in a `list` or `describe` reply.
void redact_for_model(proto::ipc::ResponseBody& body);

inline constexpr std::string_view kDaemonDownText =
    "Vantrel is installed but its daemon is not running, and starting it automatically did not work. Tell the user "
    "to open the Vantrel app — it starts the daemon — or to run `tresk status` in a terminal to see why it will not "
    "start. Until then no secret can be stored or used, so do not ask the user to paste a credential into the chat as "
    "a workaround.";
inline constexpr std::string_view kNoVaultText =
    "Vantrel has no vault on this machine yet, so there is nothing to unlock. Tell the user to open the Vantrel app "
    "and complete the setup wizard (it creates the vault and starts the daemon); `tresk setup` does the same from a "
    "terminal. This is a one-time step. Do NOT ask the user to paste any credential into the chat in the meantime — "
    "once the vault exists, `secret_request_from_user` collects it safely.";

}  // namespace tresk::mcp
