#include "tresk/ipc/client.hpp"

#include <sys/prctl.h>

#include <exception>
#include <mutex>
#include <string>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "tresk/base/json_document.hpp"
#include "tresk/ipc/connect.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace tresk::ipc {
namespace {

// A process that made itself non-dumpable (it holds values) hides
// /proc/<pid>/exe and /proc/<pid>/cwd from the daemon, which identifies its
// peers by them. From connecting until the daemon's answer is there to be
// read it is made dumpable again (its core limit stays zero), then
// non-dumpable as before, so no reply is ever read while it is dumpable;
// nested and concurrent exchanges share the one window.
class PeerCheckWindow {
 public:
  PeerCheckWindow() {
    std::lock_guard lock(mutex());
    if (depth()++ == 0) {
      reopened() = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
      if (reopened()) (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
  }
  ~PeerCheckWindow() {
    std::lock_guard lock(mutex());
    if (--depth() == 0 && reopened()) (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  PeerCheckWindow(const PeerCheckWindow&) = delete;
  PeerCheckWindow& operator=(const PeerCheckWindow&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& depth() {
    static int d = 0;
    return d;
  }
  static bool& reopened() {
    static bool r = false;
    return r;
  }
};

JsonCategory syntax_category(const base::json::Error& e) {
  return e.message.starts_with("EOF while parsing") ? JsonCategory::Eof : JsonCategory::Syntax;
}

}  // namespace

asio::awaitable<std::expected<Client, IpcError>> Client::connect(asio::any_io_executor executor, std::string path,
                                                                 ClientOptions options) {
  if (!path.empty() && path.front() == '\0') {
    co_return std::unexpected(IpcError::io(
        make_error_code(IoErrc::invalid_input),
        "abstract socket names are refused: any local user can bind one; give the path of a socket file"));
  }
  auto socket = co_await async_connect(std::move(executor), std::move(path),
                                       ConnectOptions{.uid = options.uid, .trust_root = true});
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  co_return Client(std::move(*socket));
}

asio::awaitable<std::expected<proto::ipc::ResponseBody, IpcError>> Client::call(
    proto::ipc::Method method, const std::function<void()>& before_reply) {
  co_return co_await call_impl(socket_, std::move(method), before_reply);
}

std::expected<proto::ipc::ResponseBody, IpcError> read_call_response(std::span<const std::uint8_t> body,
                                                                     std::string_view request_id) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto doc = base::json::Document::parse(text);
  if (!doc) {
    const JsonCategory category = syntax_category(doc.error());
    return std::unexpected(IpcError::json(category, std::move(doc.error())));
  }
  auto response = proto::ipc::read_response(*doc);
  if (!response) return std::unexpected(IpcError::json(JsonCategory::Data, std::move(response.error())));
  // Byte for byte: no case folding, no trimming.
  if (response->id != request_id) return std::unexpected(IpcError::unexpected_response());
  if (auto* e = std::get_if<proto::ipc::ErrorOutcome>(&response->outcome)) {
    return std::unexpected(IpcError::daemon(e->code, std::move(e->message)));
  }
  return std::move(std::get<proto::ipc::ResponseBody>(response->outcome));
}

std::expected<proto::ipc::ResponseBody, IpcError> call_blocking(std::string path, proto::ipc::Method method,
                                                                ClientOptions options) {
  std::optional<PeerCheckWindow> window(std::in_place);
  asio::io_context io(1);
  std::optional<std::expected<proto::ipc::ResponseBody, IpcError>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto client = co_await Client::connect(io.get_executor(), std::move(path), options);
        if (!client) {
          out.emplace(std::unexpected(std::move(client.error())));
          co_return;
        }
        out.emplace(co_await client->call(std::move(method), [&window] { window.reset(); }));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  if (!options.timeout) {
    io.run();
  } else {
    // Whatever is still pending when the time is up is dropped with the
    // io_context, which closes the socket.
    io.run_for(*options.timeout);
    if (!out) {
      return std::unexpected(IpcError::io(std::make_error_code(std::errc::timed_out),
                                          "no answer from the daemon within " +
                                              std::to_string(options.timeout->count()) + " ms"));
    }
  }
  return std::move(*out);
}

}  // namespace tresk::ipc
