/*
 * Turns an AuditError into text at two levels: message() words the failure from its kind, path and
 * numbers, and cause() gives the reason beneath it. to_string() joins the two with a colon. Some
 * tests compare these strings exactly, so rewording one here breaks them.
 */
#include "tresk/audit/error.hpp"

#include <fmt/format.h>

namespace tresk::audit {

namespace {
std::string os_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}
}  // namespace

std::string AuditError::message() const {
  const std::string p = path.string();
  switch (kind) {
    case Kind::CreateDir: return fmt::format("creating audit dir {}", p);
    case Kind::KeyWrongLength: return fmt::format("audit key at {} has wrong length; refusing to use", p);
    case Kind::CreateKey: return fmt::format("creating {}", p);
    // Io has no context of its own, so the reason itself is the message: without a detail, error
    // 28 reads as the system's text plus "(os error 28)".
    case Kind::Io: return detail.empty() ? os_text(os_error) : detail;
    case Kind::OpenLog: return fmt::format("opening audit log {}", p);
    case Kind::Append: return fmt::format("appending to {}", p);
    case Kind::Rotate: return fmt::format("rotating {} -> {}", p, target.string());
    case Kind::CreateFresh: return fmt::format("creating fresh {}", p);
    case Kind::Open: return fmt::format("opening {}", p);
    case Kind::ReadDir: return fmt::format("reading {}", p);
    case Kind::Malformed: return fmt::format("malformed record near seq {} in {}", seq, p);
    case Kind::SequenceGap: return fmt::format("sequence gap in {}: expected {}, got {}", p, seq, got);
    case Kind::BadPrevMacHex: return fmt::format("bad prev_mac hex at seq {}", seq);
    case Kind::PrevMacMismatch: return fmt::format("prev_mac mismatch at seq {} in {}: chain broken", seq, p);
    case Kind::BadMacHex: return fmt::format("bad mac hex at seq {}", seq);
    case Kind::HmacMismatch: return fmt::format("HMAC mismatch at seq {} in {}: entry tampered", seq, p);
    case Kind::ReadOnly:
      return fmt::format("audit log {} is read-only here: another process holds its writer lock", p);
    case Kind::MissingRotateMarker:
      return fmt::format("{} does not start with the audit_rotate marker at seq {}: chain broken", p, seq);
  }
  // Reached only by a kind with no case above, which gives an empty message.
  return {};
}

// A detail wins over os_error when both are set; an error code of 0 counts as no cause.
std::optional<std::string> AuditError::cause() const {
  if (kind == Kind::Io) return std::nullopt;  // the error is its own message
  if (!detail.empty()) return detail;
  if (os_error) return os_text(os_error);
  return std::nullopt;
}

// An Append error with a detail reads "appending to P: `tool` is not valid UTF-8"; without a cause
// no colon is added.
std::string AuditError::to_string() const {
  auto c = cause();
  return c ? message() + ": " + *c : message();
}

}  // namespace tresk::audit
