#pragma once
// One audited action, as the audit log stores it and as the daemon returns it
// to clients. An entry never holds a secret value: the log files are plain
// text protected only by their modes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "tresk/base/json_record.hpp"

namespace tresk::proto {

// Where a released value went. Written {"kind": "<name>"}; no kind carries
// further data, and a reader ignores any other key of the object and also
// takes the kind by its index (0 for "env").
namespace destination {

#define TRESK_UNIT_DESTINATION(Type)                                      \
  struct Type {                                                           \
    static constexpr std::string_view json_name = #Type;                  \
    static constexpr auto json_fields() { return std::tuple{}; }          \
    friend bool operator==(const Type&, const Type&) = default;           \
  }
TRESK_UNIT_DESTINATION(Env);                 // a process environment
TRESK_UNIT_DESTINATION(File);                // a file written for a process
TRESK_UNIT_DESTINATION(Clipboard);
TRESK_UNIT_DESTINATION(CommandPlaceholder);  // a command's arguments
TRESK_UNIT_DESTINATION(Display);             // shown to the user
TRESK_UNIT_DESTINATION(Browser);             // filled into a browser page
#undef TRESK_UNIT_DESTINATION

}  // namespace destination

using Destination = std::variant<destination::Env, destination::File, destination::Clipboard,
                                 destination::CommandPlaceholder, destination::Display, destination::Browser>;

namespace destination {
constexpr auto json_union(std::type_identity<Destination>) {
  return base::json::UnionInfo<6>{"kind", "Destination", {"env", "file", "clipboard", "command_placeholder", "display", "browser"}, "unit value", /*index_tags=*/true};
}
}  // namespace destination

// The wire name of a destination ("env", "command_placeholder", ...).
constexpr std::string_view destination_name(const Destination& d) { return base::json::union_name(d); }

// The outcomes the log itself and the common handlers record. The entry's
// `outcome` stays a text: handlers also record "locked", "bad_passphrase" and
// "partial", and readers accept any text.
enum class AuditOutcome : std::uint8_t { ok, denied, error };
constexpr auto json_enum_names(AuditOutcome) { return std::array<std::string_view, 3>{"ok", "denied", "error"}; }
constexpr std::string_view outcome_text(AuditOutcome o) { return base::json::enum_name(o); }

struct AuditEntry {
  std::string ts;    // base::format_ts of the action's time
  std::string tool;  // the audited action; the log writes "audit_rotate" itself
  std::optional<std::string> secret_name;
  std::optional<Destination> destination;
  std::string actor;    // "daemon"
  std::string outcome;  // "ok", "denied", "error", ...
  std::optional<std::uint32_t> peer_pid;
  std::optional<std::string> peer_exe_path;
  std::optional<std::string> peer_exe_sha256;

  static constexpr std::string_view json_name = "AuditEntry";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("ts", &AuditEntry::ts),
        field("tool", &AuditEntry::tool),
        field("secret_name", &AuditEntry::secret_name),  // null when absent
        field("destination", &AuditEntry::destination),  // null when absent
        field("actor", &AuditEntry::actor),
        field("outcome", &AuditEntry::outcome),
        // Defaulted: an array of the first six values leaves them absent.
        field("peer_pid", &AuditEntry::peer_pid, Defaulted, SkipIfAbsent),
        field("peer_exe_path", &AuditEntry::peer_exe_path, Defaulted, SkipIfAbsent),
        field("peer_exe_sha256", &AuditEntry::peer_exe_sha256, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// The compact JSON text of an entry: the exact bytes the audit log MACs and
// stores.
std::string audit_entry_json(const AuditEntry& entry);

}  // namespace tresk::proto
