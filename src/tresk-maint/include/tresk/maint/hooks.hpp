#pragma once
// The agent hooks `tresk install` sets up for Claude Code: wrapper scripts
// in ~/.tresk/hooks (the install record's `hooks_dir`) and their entries in
// ~/.claude/settings.json.
//
// The design, where nothing else fixes it:
//  - A wrapper is a stable, installer-owned entry point: it names the
//    installed programs by absolute path, each a single-quoted sh word so any
//    HOME works, runs under `set -eu`, and ends in `exec`. It never looks at
//    the hook's input; the program it starts reads that on standard input.
//  - vantrel-pre-bash.sh (PreToolUse, matcher "Bash") starts the pre-command
//    hook script `pre-bash` in the same directory, with the installed
//    programs first on PATH, when it is an executable of the user's own in
//    that private directory. That script is not ours: it reads the command
//    from the hook's record and asks tresk-exec's query modes
//    (`--taint-check --path`, `--hook-preflight --names`) before it lets the
//    command run. The query modes take their question as arguments, and
//    reading the record needs a JSON reader a wrapper must not improvise in
//    sh. Without that script the command runs: the wrapper never blocks a
//    command by itself.
//  - vantrel-post-tool.sh (PostToolUse, every tool) execs tresk-scrub, which
//    masks the session's resolved values in the tool's output and withholds
//    the output when it cannot mask it.
//  - vantrel-session-start.sh (SessionStart) execs `tresk manifest
//    --best-effort` for $CLAUDE_PROJECT_DIR, else the current directory; it
//    prints nothing and never fails a session start.
//  - settings.json is edited the way client configurations are
//    (client_config.hpp): the strict reader finds the spots, only those
//    spans change, and the result is read back before it is written; JSON
//    with comments, a duplicate key or a `hooks` of the wrong shape is left
//    alone with an error. An entry is ours when a command in it names our
//    wrapper's file; only that command is brought up to date, so a second
//    install adds nothing and a matcher the user changed stays.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tresk::maint::hooks {

inline constexpr std::string_view kPreBash = "vantrel-pre-bash.sh";
inline constexpr std::string_view kPostTool = "vantrel-post-tool.sh";
inline constexpr std::string_view kSessionStart = "vantrel-session-start.sh";
// The pre-command hook script the pre-bash wrapper starts; not written here.
inline constexpr std::string_view kPreBashHook = "pre-bash";

struct Wrapper {
  std::string_view file;
  std::string_view event;    // the settings' hook event
  std::string_view matcher;  // empty: the entry has no matcher
};
inline constexpr std::array<Wrapper, 3> kWrappers{{
    {kPreBash, "PreToolUse", "Bash"},
    {kPostTool, "PostToolUse", "*"},
    {kSessionStart, "SessionStart", ""},
}};

// Each wrapper's file name and text, in the order of kWrappers. `bin` holds
// the installed programs.
std::vector<std::pair<std::string, std::string>> wrapper_scripts(const std::filesystem::path& bin,
                                                                 const std::filesystem::path& hooks_dir);

// The command settings.json runs for a wrapper (Claude Code hands it to sh).
std::string hook_command(const std::filesystem::path& hooks_dir, std::string_view file);

// settings.json with every wrapper registered ("" stands for a missing
// file), or what the reader refused.
std::expected<std::string, std::string> with_hooks(std::string_view text, const std::filesystem::path& hooks_dir);

// The command of the first entry under `event` that names `file`; none when
// there is no such entry.
std::expected<std::optional<std::string>, std::string> registered_command(std::string_view text,
                                                                          std::string_view event,
                                                                          std::string_view file);

}  // namespace tresk::maint::hooks
