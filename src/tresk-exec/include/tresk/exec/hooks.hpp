#pragma once
// The agent hooks' one-shot questions. Each prints one compact JSON object
// (keys in byte order) and a newline on standard output.
//
// The two taint queries fail closed: when the daemon cannot be reached,
// does not answer in time, refuses, or answers something else, the record
// says `daemon_answered: false` and reads as tainted (`tainted: true`;
// `state: "unknown"` with `dom` and `network` true) — never as clean. A
// relative path is made absolute against the caller's working directory
// before it is sent, since the daemon's own directory means nothing to the
// caller. The preflight fails (status 2) when the daemon cannot answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/exec/daemon.hpp"

namespace tresk::exec {

struct TaintCheckOutput {
  bool daemon_answered = false;
  std::vector<std::string> names;
  bool tainted = true;

  static constexpr std::string_view json_name = "TaintCheckOutput";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("daemon_answered", &TaintCheckOutput::daemon_answered),
        field("names", &TaintCheckOutput::names),
        field("tainted", &TaintCheckOutput::tainted),
    };
  }
  friend bool operator==(const TaintCheckOutput&, const TaintCheckOutput&) = default;
};

struct BrowserTaintOutput {
  bool daemon_answered = false;
  bool dom = true;
  std::optional<std::string> expires_at;
  bool network = true;
  std::optional<std::string> origin;
  std::string state = "unknown";  // "dom", "network", "clean" or "unknown"

  static constexpr std::string_view json_name = "BrowserTaintOutput";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("daemon_answered", &BrowserTaintOutput::daemon_answered),
        field("dom", &BrowserTaintOutput::dom),
        field("expires_at", &BrowserTaintOutput::expires_at),
        field("network", &BrowserTaintOutput::network),
        field("origin", &BrowserTaintOutput::origin),
        field("state", &BrowserTaintOutput::state),
    };
  }
  friend bool operator==(const BrowserTaintOutput&, const BrowserTaintOutput&) = default;
};

struct PreflightOutput {
  std::vector<std::string> known;
  std::vector<std::string> unknown;
  bool unlocked = false;

  static constexpr std::string_view json_name = "PreflightOutput";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("known", &PreflightOutput::known),
        field("unknown", &PreflightOutput::unknown),
        field("unlocked", &PreflightOutput::unlocked),
    };
  }
  friend bool operator==(const PreflightOutput&, const PreflightOutput&) = default;
};

// `path` as sent: absolute against `cwd` when relative; none when it is
// relative (or empty) and there is no working directory to anchor it.
std::optional<std::string> absolute_query_path(std::string_view path, const std::optional<std::string>& cwd);

TaintCheckOutput taint_check(std::string_view path, const std::optional<std::string>& cwd, const DaemonCall& call);
BrowserTaintOutput browser_taint_check(std::optional<std::int64_t> tab_id, const DaemonCall& call);
// `socket_path` names the socket in the "connect {}" context.
std::expected<PreflightOutput, base::Error> hook_preflight(const std::vector<std::string>& names,
                                                           const std::string& socket_path, const DaemonCall& call);

}  // namespace tresk::exec
