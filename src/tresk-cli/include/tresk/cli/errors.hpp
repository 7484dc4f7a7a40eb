#pragma once
// How a failed command reaches the user: every arm returns a base::Error,
// and the entry prints it once with print_error. A daemon-client failure
// travels inside that chain as a marked link (ipc_failure), so that the
// printer can still tell "no daemon" from "the daemon said locked" after
// arms have wrapped it in context of their own.

#include <optional>
#include <string>
#include <system_error>

#include "tresk/base/error.hpp"
#include "tresk/ipc/error.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::cli {

// What print_error needs of an IpcError found in a chain.
struct IpcFailure {
  ipc::IpcError::Kind kind = ipc::IpcError::Kind::Io;
  std::error_code io_code;     // Io: the operating system's error
  std::string io_text;         // Io: its text
  proto::ipc::ErrorCode code = proto::ipc::ErrorCode::Internal;  // Daemon
  std::string message;         // Daemon: the daemon's own message
};

// The chain for an IpcError: its display text ("io: ...", "daemon error
// [Locked]: ...") as the outermost message, marked so find_ipc_error finds
// it under any context added later.
base::Error ipc_failure(const ipc::IpcError& error);

// The first IPC failure in the chain, outermost first.
std::optional<IpcFailure> find_ipc_error(const base::Error& error);

// The daemon's error code when the chain holds a daemon answer.
std::optional<proto::ipc::ErrorCode> daemon_error_code(const base::Error& error);

// "unexpected daemon response": an answer of another kind than the request
// expects.
base::Error unexpected_response();

// The one message the tool writes to standard error for a failed command,
// line end included.
std::string error_text(const base::Error& error);

// Writes error_text to standard error (and the daemon's own message as a
// debug event for daemon errors).
void print_error(const base::Error& error);

}  // namespace tresk::cli
