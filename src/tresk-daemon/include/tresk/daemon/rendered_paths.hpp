#pragma once
// The rendered-files table: for every file that template rendering wrote,
// the placeholder names rendered into it, keyed by the file's canonical
// path. It survives restarts in `rendered-paths.json` beside the vault
// file, a JSON object from key to array of names in the writer's pretty
// form, replaced atomically (mode 0600) on every change.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/fs.hpp"

namespace tresk::daemon {

using RenderedTable = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kRenderedPathsFile = "rendered-paths.json";

// The directory that holds the daemon's files for `vault_path`: its parent,
// "." for a bare file name, nothing for a path without a file name ("/").
std::optional<std::filesystem::path> state_directory(const std::filesystem::path& vault_path);

// The table stored in `directory`; empty when the file is missing,
// unreadable or malformed. Keys that are not absolute paths are dropped: a
// relative key would be resolved against whatever directory the daemon
// happens to run in.
RenderedTable load_rendered_paths(const std::filesystem::path& directory);

// Replaces the file in `directory` with `table`; the old file stays whole
// on failure.
std::expected<void, base::fs::FsError> save_rendered_paths(const std::filesystem::path& directory,
                                                           const RenderedTable& table);

// The key of a path: its real absolute path (links, "." and ".." resolved;
// invalid UTF-8 replaced by U+FFFD), or the path as given when it cannot be
// resolved. A relative path is never resolved, so it keys as given.
std::string canonical_taint_key(std::string_view path);

// Whether `key` is `prefix` or lies below it, comparing whole path
// components: "/p/app/.env" is below "/p/app", "/p/application" is not.
bool path_within(std::string_view key, std::string_view prefix);

}  // namespace tresk::daemon
