#pragma once
// The closed lists of words that options of `tresk` accept.
//
// Seven lists stand for enumerations of the data model and are read straight
// into them, entry i into enumerator i (so "api-key" becomes
// `SecretKind::ApiKey`, sent as "api_key", and "org" `PartyKind::Organization`).
// The other five are choices that only the tool's own commands interpret; their
// enums live here.

#include <array>
#include <cstdint>

#include "tresk/cli/grammar.hpp"
#include "tresk/proto/enums.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/party.hpp"

namespace tresk::cli {

// How `get` prints the value it fetched.
enum class GetTargetArg : std::uint8_t { Env, Stdout };
// What an import does with an item whose name already exists.
enum class ImportConflictArg : std::uint8_t { Abort, Update, Skip };
// What a backup import does with a record whose name already exists.
enum class BackupConflictArg : std::uint8_t { Fail, Skip, Overwrite };
// The column layout of the CSV file that `import csv` reads.
enum class CsvFlavorArg : std::uint8_t { OnePassword, Bitwarden, Chrome };

namespace clients {
// The AI agent client whose configuration the installer wires to the MCP
// server, or whose wiring the doctor checks.
enum class Client : std::uint8_t { Cursor, Codex, Windsurf, Gemini, Generic };
}  // namespace clients

namespace lists {
using grammar::ListEntry;
using grammar::ValueList;

inline constexpr std::array<ListEntry, 14> kSecretKindEntries{{
    {"api-key", ""},
    {"password", ""},
    {"token", ""},
    {"env", ""},
    {"ssh-key", ""},
    {"cert", ""},
    {"generic", ""},
    {"login", ""},
    {"database", ""},
    {"cloud", ""},
    {"credit-card", ""},
    {"identity", ""},
    {"wifi", ""},
    {"secure-note", ""},
}};
inline constexpr ValueList SecretKindArg{"SecretKindArg", kSecretKindEntries};

inline constexpr std::array<ListEntry, 9> kFieldKindEntries{{
    {"text", ""},
    {"password", ""},
    {"otp", "Legacy static one-time code, returned verbatim. Prefer `totp`"},
    {"url", ""},
    {"note", ""},
    {"totp", "A TOTP seed (otpauth:// URI or base32) that resolves to a LIVE code"},
    {"email", ""},
    {"phone", ""},
    {"date", ""},
}};
inline constexpr ValueList FieldKindArg{"FieldKindArg", kFieldKindEntries};

inline constexpr std::array<ListEntry, 3> kEnvEntries{{{"dev", ""}, {"staging", ""}, {"prod", ""}}};
inline constexpr ValueList EnvArg{"EnvArg", kEnvEntries};

inline constexpr std::array<ListEntry, 3> kTierEntries{{{"free", ""}, {"test", ""}, {"paid", ""}}};
inline constexpr ValueList TierArg{"TierArg", kTierEntries};

inline constexpr std::array<ListEntry, 3> kApprovalModeEntries{{
    {"always", "Resolve without friction (default)"},
    {"ask", "Agent use requires a `tresk approve` grant"},
    {"never", "Frozen against agent use"},
}};
inline constexpr ValueList ApprovalModeArg{"ApprovalModeArg", kApprovalModeEntries};

inline constexpr std::array<ListEntry, 2> kPartyKindEntries{{{"org", ""}, {"person", ""}}};
inline constexpr ValueList PartyKindArg{"PartyKindArg", kPartyKindEntries};

inline constexpr std::array<ListEntry, 6> kPartyRoleEntries{{
    {"account", ""},
    {"owner", ""},
    {"billing", ""},
    {"technical", ""},
    {"security", ""},
    {"contact", ""},
}};
inline constexpr ValueList PartyRoleArg{"PartyRoleArg", kPartyRoleEntries};

inline constexpr std::array<ListEntry, 2> kGetTargetEntries{{
    {"env", "Print a `TR_<NAME>=<value>` line suitable for `eval $(tresk get ...)`"},
    {"stdout", "Print only the raw value (useful for pipes)"},
}};
inline constexpr ValueList GetTargetArg{"GetTargetArg", kGetTargetEntries};

inline constexpr std::array<ListEntry, 3> kImportConflictEntries{{
    {"abort", "Stop and report any existing names that would collide"},
    {"update", "Overwrite the existing secret's value"},
    {"skip", "Keep the existing secret, count the imported one as skipped"},
}};
inline constexpr ValueList ImportConflictArg{"ImportConflictArg", kImportConflictEntries};

inline constexpr std::array<ListEntry, 3> kBackupConflictEntries{{
    {"fail", "Fail on the first collision; no records are imported"},
    {"skip", "Keep the existing record; count the incoming one as skipped"},
    {"overwrite", "Replace the existing record with the incoming one"},
}};
inline constexpr ValueList BackupConflictArg{"BackupConflictArg", kBackupConflictEntries};

inline constexpr std::array<ListEntry, 3> kCsvFlavorEntries{{
    {"1password", "1Password CSV (`Title,Url,Username,Password,OTPAuth,…`)"},
    {"bitwarden", "Bitwarden CSV (`folder,…,login_uri,login_username,login_password,login_totp`)"},
    {"chrome", "Chrome / Edge / Safari / Firefox (`name,url,username,password,…`)"},
}};
inline constexpr ValueList CsvFlavorArg{"CsvFlavorArg", kCsvFlavorEntries};

inline constexpr std::array<ListEntry, 5> kClientEntries{{
    {"cursor", "Cursor — `~/.cursor/mcp.json` (JSON `mcpServers`)"},
    {"codex", "OpenAI Codex CLI — `~/.codex/config.toml` (TOML `[mcp_servers.*]`)"},
    {"windsurf", "Windsurf / Cascade — `~/.codeium/windsurf/mcp_config.json` (JSON)"},
    {"gemini", "Gemini CLI — `~/.gemini/settings.json` (JSON `mcpServers`)"},
    {"generic", "No client wiring — just print the universal setup snippet"},
}};
inline constexpr ValueList ClientArg{"clients::Client", kClientEntries};

// The second word of `merge SOURCE into TARGET`.
inline constexpr std::array<ListEntry, 1> kIntoEntries{{{"into", ""}}};
inline constexpr ValueList IntoArg{"into", kIntoEntries};
}  // namespace lists

}  // namespace tresk::cli

namespace tresk::cli::grammar {

template <const ValueList& L>
struct ListIs {
  static constexpr const ValueList& list = L;
};

template <>
struct ValueListOf<proto::SecretKind> : ListIs<lists::SecretKindArg> {};
template <>
struct ValueListOf<proto::FieldKind> : ListIs<lists::FieldKindArg> {};
template <>
struct ValueListOf<proto::SecretEnv> : ListIs<lists::EnvArg> {};
template <>
struct ValueListOf<proto::SecretTier> : ListIs<lists::TierArg> {};
template <>
struct ValueListOf<proto::ApprovalMode> : ListIs<lists::ApprovalModeArg> {};
template <>
struct ValueListOf<proto::PartyKind> : ListIs<lists::PartyKindArg> {};
template <>
struct ValueListOf<proto::SecretPartyRole> : ListIs<lists::PartyRoleArg> {};
template <>
struct ValueListOf<GetTargetArg> : ListIs<lists::GetTargetArg> {};
template <>
struct ValueListOf<ImportConflictArg> : ListIs<lists::ImportConflictArg> {};
template <>
struct ValueListOf<BackupConflictArg> : ListIs<lists::BackupConflictArg> {};
template <>
struct ValueListOf<CsvFlavorArg> : ListIs<lists::CsvFlavorArg> {};
template <>
struct ValueListOf<clients::Client> : ListIs<lists::ClientArg> {};

}  // namespace tresk::cli::grammar
