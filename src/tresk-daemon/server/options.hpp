#pragma once
// treskd's command line: the option table, its environment variables and
// the parse into Args. Parsing never logs and touches no file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tresk::daemon::server {

enum class AuditFsync : std::uint8_t { Always, OnRotate };
enum class PeerBaselineMode : std::uint8_t { Warn, Enforce };

// "Warn" / "Enforce", as the start-up line shows the mode.
std::string_view log_form(PeerBaselineMode mode);

inline constexpr std::string_view kVersion = "1.8.0";

struct Args {
  std::optional<std::string> vault;   // raw bytes, never empty
  std::optional<std::string> socket;  // raw bytes, never empty
  std::uint64_t idle_lock_secs = 900;
  AuditFsync audit_fsync = AuditFsync::Always;
  std::uint64_t audit_rotate_bytes = 67'108'864;
  bool foreground = false;  // accepted, no effect
  bool unlock_from_keystore = false;
  std::optional<std::string> browser_dev_peer_sha256;  // form checked at start-up
  PeerBaselineMode peer_baseline_mode = PeerBaselineMode::Warn;
  std::optional<std::string> breach_range_url;  // https only, checked at start-up
  std::optional<std::string> breach_ca_file;    // raw bytes, never empty
  std::optional<std::string> sync_ca_file;      // raw bytes, never empty
};

// Where a parse that does not yield Args ends: help or version on standard
// output (status 0), or a usage error on standard error (status 2).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// `argv` includes the program name. The seven variables are read from the
// process environment during the parse.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv);

}  // namespace tresk::daemon::server
