/*
 * Carries daemon communication failures through the general base::Error chain and turns them into
 * text for the user. ipc_failure writes a marked link and, for Io and Daemon, a payload link right
 * behind it; find_ipc_error finds the mark under any added context and rebuilds the kind, code and
 * message. error_text and daemon_error_code rely on that lookup, and print_error writes the text
 * to stderr. Both sides share the same offsets by one and the same link order, so they have to
 * change together.
 */
#include "tresk/cli/errors.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "tresk/base/log.hpp"
#include "tresk/cli/output.hpp"

namespace tresk::cli {
namespace {

using proto::ipc::ErrorCode;
using Kind = ipc::IpcError::Kind;

// Marks the link that stands for an IpcError; its value is the kind plus one.
class IpcMarkCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tresk-cli-ipc"; }
  std::string message(int value) const override {
    // Undoes the plus one from ipc_failure. There is no default, so a compiler that checks
    // switches can point out a new Kind; values that match no kind reach the return below.
    switch (static_cast<Kind>(value - 1)) {
      case Kind::Io: return "io";
      case Kind::Json: return "json";
      case Kind::FrameTooLarge: return "frame too large";
      case Kind::Daemon: return "daemon";
      case Kind::UnexpectedResponse: return "unexpected response";
    }
    return "ipc";
  }
};

// Error categories are compared by address, so the writer and the reader of the mark must use this
// one object. A second instance with the same name would not match.
const std::error_category& ipc_mark() {
  static const IpcMarkCategory category;
  return category;
}

// Locked, BadPassphrase and BrowserUnsupportedPlatform ignore the daemon's message. NotFound and
// AlreadyExists leave off the tail when it is empty; the others insert it as it comes.
std::string daemon_text(ErrorCode code, const std::string& message) {
  switch (code) {
    case ErrorCode::Locked: return "The vault is locked. Run `tresk unlock` first.";
    case ErrorCode::BadPassphrase: return "Wrong passphrase. Try again.";
    case ErrorCode::NotFound: return message.empty() ? "Not found." : fmt::format("Not found — {}.", message);
    case ErrorCode::AlreadyExists:
      return message.empty() ? "A secret with that name already exists."
                             : fmt::format("A secret with that name already exists: {}", message);
    case ErrorCode::Forbidden: return fmt::format("Not allowed: {}", message);
    case ErrorCode::ApprovalRequired: return message;
    case ErrorCode::BadRequest: return fmt::format("The daemon rejected the request: {}", message);
    case ErrorCode::VersionMismatch:
      return fmt::format(
          "Protocol mismatch between this CLI and the running daemon: {}.\n       Restart `treskd` from the same "
          "Vantrel build as this `tresk` binary.",
          message);
    case ErrorCode::Internal:
      return fmt::format(
          "The daemon hit a problem it couldn't classify: {}.\n       Check `tresk daemon log` for more context.",
          message);
    case ErrorCode::OriginMismatch: return fmt::format("That login is not saved for this website: {}", message);
    case ErrorCode::UntrustedPeer:
      return fmt::format("Refused: only the signed Vantrel browser host may use this — {}", message);
    case ErrorCode::BrowserUnsupportedPlatform: return "Browser autofill is not available on this platform yet.";
  }
  return message;
}

}  // namespace

base::Error ipc_failure(const ipc::IpcError& error) {
  const Kind kind = error.kind();
  // std::error_code takes the value 0 as "no error", so the plus one keeps a kind numbered 0 from
  // looking like success.
  base::Error out(error.message(), std::error_code(static_cast<int>(kind) + 1, ipc_mark()));
  if (kind == Kind::Io) {
    const auto& io = std::get<ipc::IpcError::Io>(error.value());
    // The operating system's code travels in the payload link so that callers can still test it.
    // When there is no text, the code's own message fills in, for instance the system's wording
    // for a refused connection.
    return std::move(out).caused_by(io.text.empty() ? error.code.message() : io.text, error.code);
  }
  if (kind == Kind::Daemon) {
    const auto& d = std::get<ipc::IpcError::Daemon>(error.value());
    return std::move(out).caused_by(d.message, ipc::make_error_code(d.code));
  }
  // The remaining kinds have no payload; the mark and the message are enough.
  return out;
}

// Walks the chain from the front, so links added by context() are passed over, and stops at the
// first mark. A chain without one gives nullopt.
std::optional<IpcFailure> find_ipc_error(const base::Error& error) {
  const auto& chain = error.chain();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].code.category() != ipc_mark()) continue;
    IpcFailure found;
    found.kind = static_cast<Kind>(chain[i].code.value() - 1);
    // The payload has to sit directly behind the mark. If the mark is the last link, the kind is
    // still reported and the other fields keep their defaults.
    const bool has_payload = i + 1 < chain.size();
    if (found.kind == Kind::Io && has_payload) {
      found.io_code = chain[i + 1].code;
      found.io_text = chain[i + 1].message;
    } else if (found.kind == Kind::Daemon && has_payload) {
      const int value = chain[i + 1].code.value();
      // Codes are stored plus one, so 1 to 12 stand for the twelve enumerators 0 to 11: a stored 3
      // becomes enumerator 2, and a 13 leaves the code at its default while the message is still
      // taken. The upper bound has to grow with ErrorCode.
      if (chain[i + 1].code.category() == ipc::daemon_category() && value >= 1 && value <= 12) {
        found.code = static_cast<ErrorCode>(value - 1);
      }
      found.message = chain[i + 1].message;
    }
    return found;
  }
  return std::nullopt;
}

// Gives nullopt for connection and other failures too, so a caller can compare the result with one
// code directly.
std::optional<ErrorCode> daemon_error_code(const base::Error& error) {
  auto found = find_ipc_error(error);
  if (!found || found->kind != Kind::Daemon) return std::nullopt;
  return found->code;
}

base::Error unexpected_response() { return base::Error("unexpected daemon response"); }

std::string error_text(const base::Error& error) {
  const auto found = find_ipc_error(error);
  // These kinds have no advice of their own, so they print the whole chain like an ordinary error.
  // For the other kinds the context around the mark is left out.
  if (!found || found->kind == Kind::Json || found->kind == Kind::FrameTooLarge) {
    return "error: " + error.render_joined() + "\n";
  }
  switch (found->kind) {
    case Kind::Io:
      return fmt::format(
          "error: couldn't reach the Vantrel daemon ({}).\n       Start it with `tresk daemon start` or re-run "
          "`tresk install`.\n",
          found->io_text);
    case Kind::UnexpectedResponse:
      return "error: the daemon returned an unexpected response. Your `tresk` and `treskd` versions may be "
             "mismatched — re-run `tresk install`.\n";
    case Kind::Daemon: return "error: " + daemon_text(found->code, found->message) + "\n";
    // Already handled above; listed so that the switch names every kind.
    case Kind::Json:
    case Kind::FrameTooLarge: break;
  }
  return "error: " + error.render_joined() + "\n";
}

void print_error(const base::Error& error) {
  write_text(stderr, error_text(error));
  // The debug record keeps the daemon's raw message, which the printed text may omit, as it does
  // for Locked.
  if (auto found = find_ipc_error(error); found && found->kind == Kind::Daemon) {
    base::log::debug("tresk", "daemon error",
                     {{"code", std::string(proto::ipc::wire_name(found->code))}, {"message", found->message}});
  }
}

}  // namespace tresk::cli
