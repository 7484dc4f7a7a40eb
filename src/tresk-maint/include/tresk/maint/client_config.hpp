#pragma once
// Registering the MCP server in an agent client's configuration file.
//
// The user's file is edited, never rewritten: the parser (the strict JSON
// reader, toml++) finds where the server entry goes, only that span of the
// text changes, and the result is parsed again before anything is written.
// Other servers, other keys, comments and layout stay byte for byte. A file
// the parser refuses (JSON with comments, a TOML error) is left alone with
// an error that says so.
//
// The entry is named kServerName and runs one program with no arguments.
// Files are replaced atomically and keep their permission bits. A link is
// written through only when its target is a regular file of the current user:
// the write must never land in another user's file.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/base/error.hpp"

namespace tresk::maint::client_config {

inline constexpr std::string_view kServerName = "vantrel";

enum class Format : std::uint8_t { JsonMcpServers, CodexToml };

// The text with the entry in place ("" stands for a missing file), or what
// the parser refused.
std::expected<std::string, std::string> with_server(Format format, std::string_view text,
                                                    const std::filesystem::path& command);
// The text without the entry; the same text when it has none.
std::expected<std::string, std::string> without_server(Format format, std::string_view text);
// The command of the entry, none when the text has no entry; an error when it
// cannot be read.
std::expected<std::optional<std::string>, std::string> server_command(Format format, std::string_view text);

// The JSON entry, for the snippet printed to clients not wired here.
std::string server_entry_json(const std::filesystem::path& command);

// The path that is really written for `path`: itself, or a link's target
// when that is a regular file owned by the current user. An error for a
// link into another user's file or to something that is not a file.
std::expected<std::filesystem::path, base::Error> write_target(const std::filesystem::path& path);

// Reads `path` ("" when missing), applies `edit`, and writes the result back
// atomically when it differs. True when the file changed.
std::expected<bool, base::Error> edit_file(
    const std::filesystem::path& path,
    const std::function<std::expected<std::string, std::string>(std::string_view)>& edit);

}  // namespace tresk::maint::client_config
