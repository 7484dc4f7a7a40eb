#pragma once
// The agent-session guard: `get` and `breach-check` refuse to run where their
// output would land in an AI agent's context. Three independent tests: the
// agent's marker variables, the executables of this process's ancestors, and
// the terminal. Each fails open on missing information and never errors.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/base/error.hpp"

namespace tresk::cli {

// "CLAUDECODE" or "CLAUDE_CODE_ENTRYPOINT", the first present with a
// non-empty value.
std::optional<std::string> agent_env_detected();

// The resolved executable path of the nearest of up to 24 ancestors whose
// file name is an agent's (codex, gemini, claude, claude-code, cursor-agent;
// any ASCII case, an ".exe" ending dropped).
std::optional<std::string> agent_ancestor_detected();

// True when /dev/tty opens for reading.
bool has_controlling_terminal();

// The same walk starting at `pid` (tests start it at a child of their own).
std::optional<std::string> agent_ancestor_from(std::uint32_t pid);
// Whether an executable path names an agent.
bool is_agent_executable(std::string_view path);
// The parent id in the text of /proc/<pid>/stat.
std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat);

// The refusals of `get` for secret `name`, in order: marker, ancestor, and
// then standard output not a terminal (or, with `force_stdout`, no
// controlling terminal). Success when none applies.
std::expected<void, base::Error> guard_get(std::string_view name, bool force_stdout);

// The refusals of `breach-check`: marker, then ancestor.
std::expected<void, base::Error> guard_breach_check();

}  // namespace tresk::cli
