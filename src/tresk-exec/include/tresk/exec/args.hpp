#pragma once
// tresk-exec's command line. The first argument picks the mode: one of the
// three hook queries (--taint-check, --browser-taint-check,
// --hook-preflight), or the exec mode for anything else. A mode flag
// anywhere but first means nothing special.
//
//   tresk-exec --taint-check --path <path>
//   tresk-exec --browser-taint-check <tab_id>|-
//   tresk-exec --hook-preflight [--names <a,b,...>]...
//   tresk-exec [--env-from <file>]... [--render <template>:<dest>]...
//              [--capture <NAME>] [--json-path <path>] [--] <program> [args...]
//
// Option names match exactly. Values are compared and used as UTF-8 text
// (invalid bytes read as U+FFFD) except the --env-from paths and the
// command words, which keep their bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tresk/base/error.hpp"

namespace tresk::exec {

inline constexpr std::string_view kUsage =
    "usage: tresk-exec [--env-from <file>]... [--render <template>:<dest>]... [--] <program> [args...]";

struct RenderOption {
  std::string template_path;
  std::string dest;
  friend bool operator==(const RenderOption&, const RenderOption&) = default;
};

struct ExecOptions {
  std::vector<std::string> env_from;  // raw bytes, in order
  std::vector<RenderOption> renders;    // in order
  std::optional<std::string> capture;
  std::optional<std::string> json_path;  // only with `capture`
  std::vector<std::string> command;      // the program and its arguments; never empty
  friend bool operator==(const ExecOptions&, const ExecOptions&) = default;
};

struct TaintCheckArgs {
  std::string path;
  friend bool operator==(const TaintCheckArgs&, const TaintCheckArgs&) = default;
};

struct BrowserTaintArgs {
  std::optional<std::int64_t> tab_id;  // absent: the browser-wide taint
  friend bool operator==(const BrowserTaintArgs&, const BrowserTaintArgs&) = default;
};

struct PreflightArgs {
  std::vector<std::string> names;  // trimmed, non-empty, in order, duplicates kept
  friend bool operator==(const PreflightArgs&, const PreflightArgs&) = default;
};

using Mode = std::variant<TaintCheckArgs, BrowserTaintArgs, PreflightArgs, ExecOptions>;

// Parses the whole argument list, program name first. The errors carry the
// texts main prints after "tresk-exec: ".
std::expected<Mode, base::Error> parse_args(std::span<const std::string> argv);

// A signed 64-bit decimal: an optional sign, ASCII digits only. The error
// is the reason ("invalid digit found in string").
std::expected<std::int64_t, std::string> parse_tab_id(std::string_view text);

}  // namespace tresk::exec
