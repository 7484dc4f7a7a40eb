#pragma once
// IpcError: the transport error shared by the daemon's connection code and
// every client. Its display texts are fixed; callers add context ("binding
// {}", "connect {}") around it.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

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
    std::string text;
  };
  struct FrameTooLarge {
    std::uint64_t length;
  };
  struct Daemon {
    // UpperCamelCase name of the daemon's error code (`NotFound`).
    std::string code;
    std::string message;
  };
  struct UnexpectedResponse {};

  static IpcError io(std::error_code code, std::string text = {});
  static IpcError json(std::string text);
  static IpcError frame_too_large(std::uint64_t length);
  static IpcError daemon(std::string code, std::string message);
  static IpcError unexpected_response();

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // The I/O error code for Io, an empty code otherwise.
  std::error_code io_code() const noexcept { return code; }
  bool is(IoErrc e) const noexcept { return code == make_error_code(e); }

  const auto& value() const noexcept { return value_; }

  // The display text ("frame too large: 1048577 bytes").
  std::string message() const;
  // The structured debug form (`Daemon { code: Locked, message: "..." }`).
  std::string debug() const;

  // The operating-system (or IoErrc) error behind an Io error; empty for the
  // other variants. A data member so that base::Error::from carries it into
  // the cause chain, where Error::has(std::errc::address_in_use) finds a
  // live daemon. Set only by io().
  std::error_code code;

 private:
  using Value = std::variant<Io, Json, FrameTooLarge, Daemon, UnexpectedResponse>;
  explicit IpcError(Value v, std::error_code c = {}) : code(c), value_(std::move(v)) {}
  Value value_;
};

}  // namespace tresk::ipc
