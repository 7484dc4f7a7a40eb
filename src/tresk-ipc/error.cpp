#include "tresk/ipc/error.hpp"

#include <asio/error.hpp>
#include <fmt/format.h>

#include "tresk/base/json_record.hpp"

namespace tresk::ipc {
namespace {

using base::json::debug_quote;

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tresk-ipc"; }
  std::string message(int value) const override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::early_eof: return "early eof";
      case IoErrc::write_zero: return "failed to write whole buffer";
      case IoErrc::invalid_input: return "invalid input";
      case IoErrc::already_running: return "a treskd is already listening";
      case IoErrc::not_a_socket: return "not a socket";
      case IoErrc::unsafe_directory: return "unsafe socket directory";
      case IoErrc::foreign_peer: return "peer belongs to another user";
    }
    return "unknown ipc error";
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::already_running: return std::errc::address_in_use;
      case IoErrc::invalid_input: return std::errc::invalid_argument;
      case IoErrc::not_a_socket: return std::errc::not_a_socket;
      case IoErrc::unsafe_directory:
      case IoErrc::foreign_peer: return std::errc::permission_denied;
      case IoErrc::early_eof:
      case IoErrc::write_zero: break;
    }
    return {value, *this};
  }
};

std::string_view kind_name(int value) {
  switch (static_cast<IoErrc>(value)) {
    case IoErrc::early_eof: return "UnexpectedEof";
    case IoErrc::write_zero: return "WriteZero";
    case IoErrc::invalid_input: return "InvalidInput";
    case IoErrc::already_running: return "AddrInUse";
    case IoErrc::not_a_socket: return "NotASocket";
    case IoErrc::unsafe_directory: return "UnsafeDirectory";
    case IoErrc::foreign_peer: return "ForeignPeer";
  }
  return "Other";
}

std::string io_text(const IpcError::Io& io, const std::error_code& code) {
  return io.text.empty() ? code.message() : io.text;
}

}  // namespace

const std::error_category& io_category() noexcept {
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(IoErrc e) noexcept {
  return {static_cast<int>(e), io_category()};
}

IpcError IpcError::io(std::error_code code, std::string text) {
  // Asio reports errno values in its own category, which does not compare
  // equal to std::errc; callers test codes against std::errc.
  if (code.category() == asio::error::get_system_category()) {
    code = std::error_code(code.value(), std::system_category());
  }
  return IpcError(Io{std::move(text)}, code);
}
IpcError IpcError::json(std::string text) { return IpcError(Json{std::move(text)}); }
IpcError IpcError::frame_too_large(std::uint64_t length) { return IpcError(FrameTooLarge{length}); }
IpcError IpcError::daemon(std::string code, std::string message) {
  return IpcError(Daemon{std::move(code), std::move(message)});
}
IpcError IpcError::unexpected_response() { return IpcError(UnexpectedResponse{}); }

std::string IpcError::message() const {
  struct Visitor {
    const std::error_code& code;
    std::string operator()(const Io& e) const { return "io: " + io_text(e, code); }
    std::string operator()(const Json& e) const { return "json: " + e.text; }
    std::string operator()(const FrameTooLarge& e) const {
      return fmt::format("frame too large: {} bytes", e.length);
    }
    std::string operator()(const Daemon& e) const {
      return fmt::format("daemon error [{}]: {}", e.code, e.message);
    }
    std::string operator()(const UnexpectedResponse&) const { return "unexpected response shape"; }
  };
  return std::visit(Visitor{code}, value_);
}

std::string IpcError::debug() const {
  struct Visitor {
    const std::error_code& code;
    std::string operator()(const Io& e) const {
      if (code.category() == io_category()) {
        return fmt::format("Io(Custom {{ kind: {}, error: {} }})", kind_name(code.value()),
                           debug_quote(io_text(e, code)));
      }
      return fmt::format("Io(Os {{ code: {}, message: {} }})", code.value(), debug_quote(io_text(e, code)));
    }
    std::string operator()(const Json& e) const { return "Json(" + debug_quote(e.text) + ")"; }
    std::string operator()(const FrameTooLarge& e) const {
      return fmt::format("FrameTooLarge({})", e.length);
    }
    std::string operator()(const Daemon& e) const {
      return fmt::format("Daemon {{ code: {}, message: {} }}", e.code, debug_quote(e.message));
    }
    std::string operator()(const UnexpectedResponse&) const { return "UnexpectedResponse"; }
  };
  return std::visit(Visitor{code}, value_);
}

}  // namespace tresk::ipc
