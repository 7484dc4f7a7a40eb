/*
 * Carries tool calls to the daemon over its socket and turns what comes back into a redacted
 * response body or an RpcError. The awaiting calls connect through connect_for_call, which on
 * failure runs the session helper once, tries again and then settles for guidance text.
 * call_daemon_plain is the blocking way and leaves a failed connection to its caller. Redaction
 * happens after the reply is decoded and before it is returned, except in call_daemon_raw, whose
 * undecoded reply has to pass through read_raw_reply first.
 */
#include "tresk/mcp/daemon_client.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <asio/this_coro.hpp>

#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/run.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::mcp {
namespace {

namespace log = base::log;
constexpr std::string_view kTarget = "tresk_mcp";

// An empty variable comes back as an empty string, not as nullopt. guidance_vault_path depends on
// that difference.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// stat follows links, so a dangling link counts as unreadable, and so does a file behind a
// directory that may not be searched.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace {

// What follows a first connection that failed. The first failure is never
// shown: what the user must do is the guidance.
asio::awaitable<std::expected<ipc::Client, RpcError>> connect_after_failure(
    const std::string& socket_path, const std::optional<std::filesystem::path>& helper,
    std::chrono::milliseconds helper_timeout) {
  auto executor = co_await asio::this_coro::executor;
  // With no helper path, or none on disk, a second attempt would meet the same state, so the code
  // goes straight to the guidance.
  if (helper && metadata_readable(*helper)) {
    log::info(kTarget, "daemon unreachable — attempting boot via vantrel-session");
    // No arguments, every standard stream on /dev/null (so nothing it
    // writes is held), a time limit; however it ends, the connection is
    // tried once more.
    std::vector<std::string> argv{helper->string()};
    const base::RunOptions options{.timeout = helper_timeout};
    (void)co_await base::run_program(std::move(argv), options);
    auto second = co_await ipc::Client::connect(executor, socket_path);
    if (second) co_return std::move(*second);
  }
  // Reached when no helper could be run and also when the second connection failed; that second
  // error is dropped as well. The environment is read at this point, not at start-up.
  const auto vault = guidance_vault_path(env_var("TRESK_VAULT_PATH"), env_var("HOME"));
  co_return std::unexpected(RpcError::internal(unreachable_guidance(vault)));
}

}  // namespace

// The helper and its time limit come from the caller, which lets a test pass a script and a short
// limit. At most two connections are tried, with one helper run between them.
asio::awaitable<std::expected<ipc::Client, RpcError>> connect_daemon(const std::string& socket_path,
                                                                     const std::optional<std::filesystem::path>& helper,
                                                                     std::chrono::milliseconds helper_timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto first = co_await ipc::Client::connect(executor, socket_path);
  if (first) co_return std::move(*first);
  co_return co_await connect_after_failure(socket_path, helper, helper_timeout);
}

std::string settle_socket_path() {
  // An empty TRESK_SOCKET means unset here as everywhere else.
  return ipc::resolve_socket_path(std::nullopt).string();
}

// /proc/self/exe links to the running executable, so a program in /opt/bin gives
// /opt/bin/vantrel-session. The error_code overload reports failure without throwing. Whether the
// sibling exists is not checked here; connect_after_failure does that before running it.
std::optional<std::filesystem::path> sibling_binary() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  return self.parent_path() / "vantrel-session";
}

// A set TRESK_VAULT_PATH wins even when empty, and the empty path then reads as no vault in
// unreachable_guidance. An empty HOME, by contrast, counts as unset and leaves the path relative
// to the working directory.
std::filesystem::path guidance_vault_path(const std::optional<std::string>& tresk_vault_path,
                                          const std::optional<std::string>& home) {
  if (tresk_vault_path) return *tresk_vault_path;
  const std::filesystem::path relative = std::filesystem::path(".tresk") / "vault.tresk";
  if (home && !home->empty()) return std::filesystem::path(*home) / relative;
  return relative;
}

std::string unreachable_guidance(const std::filesystem::path& vault_path) {
  // An empty path never names a file.
  const bool exists = !vault_path.empty() && metadata_readable(vault_path);
  return std::string(exists ? kDaemonDownText : kNoVaultText);
}

RpcError daemon_call_error(const ipc::IpcError& error) { return RpcError::internal("daemon call: " + error.message()); }

// Works in place on the two result kinds that carry secret metadata here, List and Describe. Other
// kinds pass through unchanged, so a new kind holding such metadata needs its own branch.
void redact_for_model(proto::ipc::ResponseBody& body) {
  namespace result = proto::ipc::result;
  if (auto* list = std::get_if<result::List>(&body)) {
    for (auto& meta : list->secrets) meta.redact_for_model_in_place();
  } else if (auto* describe = std::get_if<result::Describe>(&body)) {
    describe->secret.redact_for_model_in_place();
  }
}

namespace {

asio::awaitable<std::expected<ipc::Client, RpcError>> connect_for_call(const ServerState& state) {
  auto executor = co_await asio::this_coro::executor;
  auto client = co_await ipc::Client::connect(executor, state.socket_path);
  if (client) co_return std::move(*client);
  // Where the helper lives is looked up only when it is needed.
  co_return co_await connect_after_failure(state.socket_path, sibling_binary(), kSessionHelperTimeout);
}

}  // namespace

// The body comes back undecoded and so unredacted. Pass it to read_raw_reply before anything in it
// reaches a tool.
asio::awaitable<std::expected<RawReply, RpcError>> call_daemon_raw(const ServerState& state,
                                                                   proto::ipc::Method method) {
  auto client = co_await connect_for_call(state);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The steps of the client's own call, the reply left unread.
  RawReply out;
  // The id goes into the request and stays in the reply, because read_raw_reply needs it to read
  // the body.
  out.request_id = ipc::new_request_id();
  base::SecretString request = proto::ipc::write_request(out.request_id, method);
  {
    // A coroutine parameter lives in the frame until the coroutine ends. Moving the method into
    // this short scope destroys its contents before the send and the wait for the reply, so it
    // must come after write_request has used them.
    proto::ipc::Method released = std::move(method);
  }
  auto sent = co_await ipc::async_write_frame(client->socket(), std::move(request));
  if (!sent) co_return std::unexpected(daemon_call_error(sent.error()));
  auto body = co_await ipc::async_read_frame(client->socket());
  if (!body) co_return std::unexpected(daemon_call_error(body.error()));
  out.body = std::move(*body);
  co_return out;
}

DaemonReply read_raw_reply(const RawReply& reply) {
  auto body = ipc::read_call_response(reply.body, reply.request_id);
  if (!body) return std::unexpected(daemon_call_error(body.error()));
  redact_for_model(*body);
  return std::move(*body);
}

// Keeps the daemon's error code beside the RpcError for callers that branch on it. The code is
// nullopt when no connection was made, since no daemon answered.
asio::awaitable<std::expected<proto::ipc::ResponseBody, DaemonFailure>> call_daemon_coded(const ServerState& state,
                                                                                          proto::ipc::Method method) {
  auto client = co_await connect_for_call(state);
  if (!client) co_return std::unexpected(DaemonFailure{std::move(client.error()), std::nullopt});
  auto reply = co_await client->call(std::move(method));
  if (!reply) co_return std::unexpected(DaemonFailure{daemon_call_error(reply.error()), reply.error().daemon_code()});
  redact_for_model(*reply);
  co_return std::move(*reply);
}

// An outer nullopt means that the connection failed and the method has not been moved from, so the
// caller can still use it elsewhere. Once connected, the method is consumed and a failure is
// returned as the final reply. No helper is started on this way.
std::optional<DaemonReply> call_daemon_plain(const ServerState& state, proto::ipc::Method& method,
                                             ipc::ClientOptions options) {
  auto connection = ipc::BlockingCall::connect(state.socket_path, std::move(options));
  if (!connection) return std::nullopt;
  auto reply = std::move(*connection).call(std::move(method));
  if (!reply) return DaemonReply(std::unexpected(daemon_call_error(reply.error())));
  redact_for_model(*reply);
  return DaemonReply(std::move(*reply));
}

asio::awaitable<DaemonReply> call_daemon(const ServerState& state, proto::ipc::Method method) {
  auto reply = co_await call_daemon_coded(state, std::move(method));
  if (!reply) co_return std::unexpected(std::move(reply.error().error));
  co_return std::move(*reply);
}

}  // namespace tresk::mcp
