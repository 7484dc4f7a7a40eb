#pragma once
// tresk-exec's exchanges with treskd: one connection per request, each on a
// private single-threaded io_context that lives only for that call, and each
// bounded in time so that a daemon that accepts and never answers cannot
// hang a command (or an agent's hook) for ever.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "tresk/ipc/error.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::exec {

// How long one request may take, connect to reply.
inline constexpr std::chrono::milliseconds kDaemonTimeout{10000};

struct CallFailure {
  // Connecting failed (nothing was sent), or the exchange after it did.
  bool connecting = false;
  ipc::IpcError error;
};

using CallResult = std::expected<proto::ipc::ResponseBody, CallFailure>;
// One request to the daemon. Tests put a scripted one in its place.
using DaemonCall = std::function<CallResult(proto::ipc::Method)>;

// The real one: connects to `socket_path` for every call. Past `timeout`
// the call fails with an Io error "no answer from the daemon within {} ms".
DaemonCall socket_call(std::string socket_path, std::chrono::milliseconds timeout = kDaemonTimeout);

// TRESK_SOCKET when set (any bytes), else the default socket path.
std::string socket_from_env();
// TRESK_SESSION when set, non-empty and valid UTF-8.
std::optional<std::string> session_from_env();

}  // namespace tresk::exec
