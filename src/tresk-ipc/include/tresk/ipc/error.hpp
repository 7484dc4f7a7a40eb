#pragma once
// IpcError: the transport error shared by the daemon's connection code and
// every client. Its display texts are fixed; callers add context ("binding
// {}", "connect {}") around it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "tresk/base/error.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::ipc {

// Transport failures that have no operating-system errno of their own. They
// travel inside IpcError::Io so that callers can tell them apart by code;
// each also matches the nearest std::errc condition (already_running is
// std::errc::address_in_use).
enum class IoErrc {
  early_eof = 1,     // the stream ended inside a frame
  write_zero,        // a write accepted no bytes
  invalid_input,     // a socket path the kernel cannot take
  already_running,   // a live daemon answers on the socket path
  not_a_socket,      // something other than a socket sits at the socket path
  unsafe_directory,  // the socket's directory could be controlled by someone else
  foreign_peer,      // the process at the other end belongs to another user
};

const std::error_category& io_category() noexcept;
std::error_code make_error_code(IoErrc e) noexcept;

// The daemon's error codes as std::error_code values, so that a daemon error
// keeps its code inside a base::Error chain (see daemon_code below).
const std::error_category& daemon_category() noexcept;
std::error_code make_error_code(proto::ipc::ErrorCode e) noexcept;

// What kind of fault a JSON error is: the text is not JSON, it ends too
// early, or it is JSON of the wrong shape.
enum class JsonCategory { Syntax, Eof, Data };

}  // namespace tresk::ipc

template <>
struct std::is_error_code_enum<tresk::ipc::IoErrc> : std::true_type {};

namespace tresk::ipc {

// Largest frame body in either direction; a body of exactly this size is allowed.
inline constexpr std::uint64_t kMaxFrameBytes = 1'048'576;

class IpcError {
 public:
  enum class Kind { Io, Json, FrameTooLarge, Daemon, UnexpectedResponse };

  struct Io {
    std::string text;  // empty: the message of `IpcError::code` is shown
  };
  struct Json {
    JsonCategory category = JsonCategory::Data;
    base::json::Error error;  // message, line and column
  };
  struct FrameTooLarge {
    std::uint64_t length;
  };
  struct Daemon {
    proto::ipc::ErrorCode code = proto::ipc::ErrorCode::Internal;
    std::string message;
  };
  struct UnexpectedResponse {};

  static IpcError io(std::error_code code, std::string text = {});
  static IpcError json(JsonCategory category, base::json::Error error);
  static IpcError frame_too_large(std::uint64_t length);
  static IpcError daemon(proto::ipc::ErrorCode code, std::string message);
  static IpcError unexpected_response();

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // The I/O error code for Io, an empty code otherwise.
  std::error_code io_code() const noexcept { return kind() == Kind::Io ? code : std::error_code{}; }
  bool is(IoErrc e) const noexcept { return code == make_error_code(e); }
  // The daemon's error code for Daemon (`locked`, `approval_required`, ...).
  std::optional<proto::ipc::ErrorCode> daemon_code() const noexcept;

  const auto& value() const noexcept { return value_; }

  // The display text ("frame too large: 1048577 bytes").
  std::string message() const;
  // The structured debug form (`Daemon { code: Locked, message: "..." }`).
  std::string debug() const;
  // The alternate, multi-line debug form: each payload or field on a line
  // of its own, indented four spaces a level, each followed by a comma.
  std::string debug_alternate() const;

  // The operating-system (or IoErrc) error behind an Io error, the daemon's
  // code (daemon_category) behind a Daemon error; empty for the others. A
  // data member so that base::Error::from carries it into the cause chain,
  // where Error::has(std::errc::address_in_use) finds a live daemon and
  // daemon_code(chain) the daemon's answer.
  std::error_code code;

 private:
  using Value = std::variant<Io, Json, FrameTooLarge, Daemon, UnexpectedResponse>;
  explicit IpcError(Value v, std::error_code c = {}) : code(c), value_(std::move(v)) {}
  Value value_;
};

// The daemon error code carried by some link of a chain built from an
// IpcError, for callers that map it to their own text.
std::optional<proto::ipc::ErrorCode> daemon_code(const base::Error& chain) noexcept;

}  // namespace tresk::ipc
