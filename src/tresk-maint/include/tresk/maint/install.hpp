#pragma once
// What `tresk install` puts on a Linux workstation, as texts and paths; the
// command-line tool does the writing.
//
// The design, where nothing else fixes it:
//  - The programs go into ~/.local/bin, each copied to a temporary beside its
//    destination and renamed over it, so a running program or a crash never
//    sees half a binary.
//  - treskd runs as the systemd user service treskd.service
//    (~/.config/systemd/user), started through `systemctl --user`, with the
//    same command line `tresk daemon start` uses.
//  - ~/.tresk/peer-baseline.json pins the SHA-256 of each installed program;
//    treskd reads it at start and when it changes.
//  - ~/.local/bin/vantrel-session, run at login, unlocks a locked daemon.
//  - Claude Code finds the MCP server in ~/.claude.json under `mcpServers`,
//    and the agent hooks in ~/.claude/settings.json (hooks.hpp).
//  - ~/.tresk/install.json records what was written, so a later install
//    knows which files are its own: a unit or script someone else wrote is
//    replaced only with --force.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>
#include <filesystem>
#include <string>
#include <string_view>

namespace tresk::maint::install {

inline constexpr std::array<std::string_view, 5> kPrograms{"tresk", "treskd", "tresk-mcp", "tresk-exec", "tresk-scrub"};
inline constexpr std::string_view kUnitName = "treskd.service";
inline constexpr std::string_view kSessionScript = "vantrel-session";
inline constexpr std::string_view kBaselineFile = "peer-baseline.json";
inline constexpr std::string_view kMarkerFile = "install.json";

struct Layout {
  std::filesystem::path bin;              // ~/.local/bin
  std::filesystem::path unit;             // ~/.config/systemd/user/treskd.service
  std::filesystem::path tresk_dir;        // ~/.tresk
  std::filesystem::path claude;           // ~/.claude.json
  std::filesystem::path hooks_dir;        // ~/.tresk/hooks
  std::filesystem::path claude_settings;  // ~/.claude/settings.json
};
Layout layout_for(const std::filesystem::path& home);

// One word of a unit file's command line: quoted when it needs to be, with
// systemd's specifiers and variables ("%", "$") doubled.
std::string unit_word(std::string_view word);

std::string unit_file(const std::filesystem::path& treskd, const std::filesystem::path& socket,
                      std::uint64_t idle_lock_secs);

// The command line of the unit's ExecStart, split back into words (the
// reverse of unit_word), for checks and tests.
std::vector<std::string> exec_start_words(std::string_view unit);

// One word for sh: single-quoted, each quote in it written as '\''.
std::string sh_word(std::string_view word);

std::string session_script(const std::filesystem::path& tresk);

// {"version": 1, "binaries": {name: digest}} in the order given.
std::string baseline_json(const std::vector<std::pair<std::string, std::string>>& digests);

}  // namespace tresk::maint::install
