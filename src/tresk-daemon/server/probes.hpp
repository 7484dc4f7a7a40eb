#pragma once
// Read-only looks at the installation for the set-up reports: is the MCP
// server registered with Claude Code, are its hooks, and what does the
// install marker say. They never write and never fail: a problem reads as
// "no" or "unknown".

#include <filesystem>
#include <optional>
#include <string>

namespace tresk::daemon::server {

// The directory that holds install.json: the vault file's directory, absent
// for a vault path without one.
std::optional<std::filesystem::path> marker_dir(const std::filesystem::path& vault_path);

// ~/.claude.json names the server as the JSON string "vantrel" (quotes
// included, anywhere in the text). Absent without a home directory.
std::optional<bool> mcp_registered(const std::optional<std::filesystem::path>& home);

// ~/.claude/settings.json mentions the pre-command hook wrapper.
std::optional<bool> hooks_registered(const std::optional<std::filesystem::path>& home);

// install.json exists in `dir` (links followed); absent without a directory.
std::optional<bool> marker_present(const std::optional<std::filesystem::path>& dir);

struct MarkerContent {
  std::string unlock_mode = "unknown";  // "keychain", "no_keychain" or "unknown"
  std::optional<bool> biometric;
};

// The unlock mode and biometric preference install.json records. The mode
// ignores ASCII case and takes both the marker writer's "no_keychain" and
// the older "NoKeychain" spelling.
MarkerContent marker_content(const std::optional<std::filesystem::path>& dir);

}  // namespace tresk::daemon::server
