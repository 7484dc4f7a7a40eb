/*
 * Builds IpcError values and renders them as text in three forms: a message, a one-line debug form
 * and an indented debug form. Each error holds a variant that says what went wrong; I/O and daemon
 * errors also carry a std::error_code, for which two custom categories let transport failures and
 * daemon codes travel through generic error chains. The three renderers visit the same variant and
 * share the small name and text helpers.
 */
#include "tresk/ipc/error.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <asio/error.hpp>
#include <fmt/format.h>

#include "tresk/base/json_record.hpp"

namespace tresk::ipc {
namespace {

using base::json::debug_quote;

// Gives IoErrc values their texts and their portable meaning: through default_error_condition, a
// code compares equal to a std::errc without the caller knowing IoErrc.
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
      // No std::errc is matched to these two, so they fall out to a condition in this category and
      // compare equal only to themselves.
      case IoErrc::early_eof:
      case IoErrc::write_zero: break;
    }
    return {value, *this};
  }
};

// Names for the debug forms; message() shows the category's text instead. They differ from the
// enumerator names: early_eof gives UnexpectedEof.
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

class DaemonCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tresk-daemon"; }
  // Values are the code's index plus one: an error_code of value 0 means
  // no error, and `locked` is index 0.
  std::string message(int value) const override {
    // Checked before the cast, as an error_code can hold any int. With N codes the valid values
    // are 1 to N, and value 1 gives the name at index 0.
    if (value < 1 || value > static_cast<int>(json_enum_names(proto::ipc::ErrorCode{}).size())) return "unknown";
    return std::string(proto::ipc::wire_name(static_cast<proto::ipc::ErrorCode>(value - 1)));
  }
};

std::string_view category_name(JsonCategory c) {
  switch (c) {
    case JsonCategory::Syntax: return "Syntax";
    case JsonCategory::Eof: return "Eof";
    case JsonCategory::Data: return "Data";
  }
  return "Data";
}

// A text given by the caller replaces the code's own, so it must say everything the reader needs;
// an empty one falls back to code.message().
std::string io_text(const IpcError::Io& io, const std::error_code& code) {
  return io.text.empty() ? code.message() : io.text;
}

}  // namespace

const std::error_category& io_category() noexcept {
  // Error categories compare by address, so there must be exactly one instance; a function-local
  // static is also ready when another static initialiser asks for it.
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
const std::error_category& daemon_category() noexcept {
  static const DaemonCategory category;
  return category;
}

std::error_code make_error_code(proto::ipc::ErrorCode e) noexcept {
  // daemon_code undoes this plus one, so the two must change together, along with
  // DaemonCategory::message. Locked goes from 0 to 1 here and back there.
  return {static_cast<int>(e) + 1, daemon_category()};
}

// Only I/O and daemon errors pass an error_code; the others are told apart by the variant alone.
IpcError IpcError::json(JsonCategory category, base::json::Error error) {
  return IpcError(Json{category, std::move(error)});
}
IpcError IpcError::frame_too_large(std::uint64_t length) { return IpcError(FrameTooLarge{length}); }
IpcError IpcError::daemon(proto::ipc::ErrorCode code, std::string message) {
  // The code is stored twice: in the variant for daemon_code() on an IpcError, and as an
  // error_code so that it can still be found once the error is wrapped in a base::Error.
  return IpcError(Daemon{code, std::move(message)}, make_error_code(code));
}

std::optional<proto::ipc::ErrorCode> IpcError::daemon_code() const noexcept {
  if (const auto* d = std::get_if<Daemon>(&value_)) return d->code;
  return std::nullopt;
}

std::optional<proto::ipc::ErrorCode> daemon_code(const base::Error& chain) noexcept {
  for (const auto& link : chain.chain()) {
    // The category has to match as well: the same number in another category means something else,
    // and subtracting one from it would yield a plausible but wrong ErrorCode. The first matching
    // link in chain order wins.
    if (link.code && link.code.category() == daemon_category())
      return static_cast<proto::ipc::ErrorCode>(link.code.value() - 1);
  }
  return std::nullopt;
}
IpcError IpcError::unexpected_response() { return IpcError(UnexpectedResponse{}); }

std::string IpcError::message() const {
  struct Visitor {
    // The code lies outside the variant, so the visitor borrows it for the length of the visit.
    const std::error_code& code;
    std::string operator()(const Io& e) const { return "io: " + io_text(e, code); }
    std::string operator()(const Json& e) const { return "json: " + std::string(e.error.to_string().view()); }
    std::string operator()(const FrameTooLarge& e) const {
      return fmt::format("frame too large: {} bytes", e.length);
    }
    std::string operator()(const Daemon& e) const {
      return fmt::format("daemon error [{}]: {}", proto::ipc::debug_name(e.code), e.message);
    }
    std::string operator()(const UnexpectedResponse&) const { return "unexpected response shape"; }
  };
  return std::visit(Visitor{code}, value_);
}

// Texts go through debug_quote here, unlike in message(), so quotes and control bytes come out
// escaped and a newline in a text doesn't break the line.
std::string IpcError::debug() const {
  struct Visitor {
    const std::error_code& code;
    std::string operator()(const Io& e) const {
      // The category decides the shape: IoErrc values print as Custom with a kind name, and
      // everything else prints its number as Os. Doubled braces are fmt's escape for a literal
      // one.
      if (code.category() == io_category()) {
        return fmt::format("Io(Custom {{ kind: {}, error: {} }})", kind_name(code.value()),
                           debug_quote(io_text(e, code)));
      }
      return fmt::format("Io(Os {{ code: {}, message: {} }})", code.value(), debug_quote(io_text(e, code)));
    }
    std::string operator()(const Json& e) const {
      return fmt::format("Json(Error {{ category: {}, message: {}, line: {}, column: {} }})", category_name(e.category),
                         debug_quote(e.error.message), e.error.pos.line, e.error.pos.column);
    }
    std::string operator()(const FrameTooLarge& e) const {
      return fmt::format("FrameTooLarge({})", e.length);
    }
    std::string operator()(const Daemon& e) const {
      return fmt::format("Daemon {{ code: {}, message: {} }}", proto::ipc::debug_name(e.code), debug_quote(e.message));
    }
    std::string operator()(const UnexpectedResponse&) const { return "UnexpectedResponse"; }
  };
  return std::visit(Visitor{code}, value_);
}

namespace {

// One field or payload line of the alternate form at `depth` levels of
// four-space indentation, with its trailing comma.
void pretty_line(std::string& out, int depth, std::string_view text) {
  out.append(static_cast<std::size_t>(depth) * 4, ' ');
  out += text;
  out += ",\n";
}

// `Name {` + one line per field + `}`, nested at `depth`.
std::string pretty_struct(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& fields,
                          int depth) {
  // The name isn't indented, since the caller has already placed it on the line. At depth 1 the
  // fields get 8 spaces and the closing brace 4; at depth 0 they get 4 and none.
  std::string out(name);
  out += " {\n";
  for (const auto& [key, value] : fields) pretty_line(out, depth + 1, fmt::format("{}: {}", key, value));
  out.append(static_cast<std::size_t>(depth) * 4, ' ');
  out += "}";
  return out;
}

// `Name(` + the payload on its own line + `)`.
std::string pretty_tuple(std::string_view name, std::string_view payload) {
  // The payload's first line is the only one indented here, so a multi-line payload must be built
  // for depth 1 to line up.
  std::string out(name);
  out += "(\n";
  pretty_line(out, 1, payload);
  out += ")";
  return out;
}

}  // namespace

// Has the same names, fields and field order as debug(), so a change to a variant's fields belongs
// in both.
std::string IpcError::debug_alternate() const {
  struct Visitor {
    const std::error_code& code;
    std::string operator()(const Io& e) const {
      if (code.category() == io_category()) {
        return pretty_tuple("Io", pretty_struct("Custom",
                                                {{"kind", std::string(kind_name(code.value()))},
                                                 {"error", debug_quote(io_text(e, code))}},
                                                1));
      }
      return pretty_tuple(
          "Io", pretty_struct("Os", {{"code", std::to_string(code.value())}, {"message", debug_quote(io_text(e, code))}},
                              1));
    }
    std::string operator()(const Json& e) const {
      return pretty_tuple("Json", pretty_struct("Error",
                                                {{"category", std::string(category_name(e.category))},
                                                 {"message", debug_quote(e.error.message)},
                                                 {"line", std::to_string(e.error.pos.line)},
                                                 {"column", std::to_string(e.error.pos.column)}},
                                                1));
    }
    std::string operator()(const FrameTooLarge& e) const { return pretty_tuple("FrameTooLarge", std::to_string(e.length)); }
    std::string operator()(const Daemon& e) const {
      return pretty_struct(
          "Daemon", {{"code", std::string(proto::ipc::debug_name(e.code))}, {"message", debug_quote(e.message)}}, 0);
    }
    std::string operator()(const UnexpectedResponse&) const { return "UnexpectedResponse"; }
  };
  return std::visit(Visitor{code}, value_);
}

}  // namespace tresk::ipc
