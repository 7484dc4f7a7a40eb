#pragma once
// The audit log's one error type. Each kind renders a fixed context text;
// the operating system's error (or a parser's message) is chained behind it
// as the cause.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tresk::audit {

struct AuditError {
  enum class Kind : std::uint8_t {
    CreateDir,        // "creating audit dir {path}"
    KeyWrongLength,   // "audit key at {path} has wrong length; refusing to use"
    CreateKey,        // "creating {path}"
    Io,               // the I/O error alone
    OpenLog,          // "opening audit log {path}"
    Append,           // "appending to {path}"
    Rotate,           // "rotating {path} -> {target}"
    CreateFresh,      // "creating fresh {path}"
    Open,             // "opening {path}"
    ReadDir,          // "reading {path}"
    Malformed,        // "malformed record near seq {seq} in {path}"
    SequenceGap,      // "sequence gap in {path}: expected {seq}, got {got}"
    BadPrevMacHex,    // "bad prev_mac hex at seq {seq}"
    PrevMacMismatch,  // "prev_mac mismatch at seq {seq} in {path}: chain broken"
    BadMacHex,        // "bad mac hex at seq {seq}"
    HmacMismatch,     // "HMAC mismatch at seq {seq} in {path}: entry tampered"
    ReadOnly,         // "audit log {path} is read-only here: another process holds its writer lock"
    MissingRotateMarker,  // "{path} does not start with the audit_rotate marker at seq {seq}: chain broken"
  };

  Kind kind;
  std::filesystem::path path;
  std::filesystem::path target;
  std::uint64_t seq = 0;
  std::uint64_t got = 0;
  std::error_code os_error;
  // A cause that is not an OS error: the parser's message of a malformed
  // record, or the text of an I/O failure that has no errno (invalid UTF-8).
  std::string detail;
  // Set by append when its entry is already in the chain and only the
  // rotation that followed failed.
  bool entry_written = false;

  // The outermost message alone.
  std::string message() const;
  // The cause's text, when there is one.
  std::optional<std::string> cause() const;
  // "message: cause".
  std::string to_string() const;
};

}  // namespace tresk::audit
