#include "tresk/cli/guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "tresk/ipc/peer.hpp"

namespace tresk::cli {
namespace {

constexpr std::array<const char*, 2> kMarkers{"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"};
constexpr std::array<std::string_view, 5> kAgentNames{"codex", "gemini", "claude", "claude-code", "cursor-agent"};
constexpr int kMaxAncestors = 24;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Read with plain system calls into a buffer on the stack: a file stream's
// set-up cost more than the rest of the check, once for every ancestor. A
// stat line is far shorter than the buffer (the command name is at most 16
// bytes); a longer one is refused. The kernel builds the whole line before
// it copies any of it, so a read that does not fill the buffer has all of
// it, and no second read is needed to see the end.
std::optional<std::string_view> read_stat(std::uint32_t pid, std::span<char, 4096> buf) {
  char path[32] = "/proc/";
  char* end = std::to_chars(path + 6, path + sizeof path - 6, pid).ptr;
  std::memcpy(end, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n;
  do {
    n = ::read(fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0 || static_cast<std::size_t>(n) == buf.size()) return std::nullopt;
  return std::string_view(buf.data(), static_cast<std::size_t>(n));
}

// "{{{0}}}" in the messages: the secret name between two pairs of braces.
std::string placeholder(std::string_view name) { return fmt::format("{{{{{}}}}}", name); }

base::Error refusal(std::string text) { return base::Error(std::move(text)); }

}  // namespace

std::optional<std::string> agent_env_detected() {
  for (auto marker : kMarkers) {
    const char* value = std::getenv(marker);
    if (value && *value) return std::string(marker);
  }
  return std::nullopt;
}

bool is_agent_executable(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && ascii_iequal(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  for (auto agent : kAgentNames) {
    if (ascii_iequal(name, agent)) return true;
  }
  return false;
}

std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat) {
  // The command name in parentheses may itself hold spaces and parentheses.
  // memrchr: the line is read for every ancestor of every `tresk get`, and
  // the fifty fields after the name make a byte-by-byte search from the end
  // the walk's largest cost.
  const void* close = stat.empty() ? nullptr : ::memrchr(stat.data(), ')', stat.size());
  if (close == nullptr) return std::nullopt;
  std::string_view rest = stat.substr(static_cast<std::size_t>(static_cast<const char*>(close) - stat.data()) + 1);
  // Plain loops: the searches for a set of characters try each of the six
  // at every byte.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto next_field = [&rest, &space]() -> std::optional<std::string_view> {
    std::size_t start = 0;
    while (start < rest.size() && space(rest[start])) ++start;
    if (start == rest.size()) return std::nullopt;
    std::size_t end = start;
    while (end < rest.size() && !space(rest[end])) ++end;
    std::string_view field = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return field;
  };
  if (!next_field()) return std::nullopt;  // the state
  auto ppid = next_field();
  if (!ppid) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(ppid->data(), ppid->data() + ppid->size(), value);
  if (ec != std::errc() || end != ppid->data() + ppid->size()) return std::nullopt;
  return value;
}

std::optional<std::string> agent_ancestor_from(std::uint32_t pid) {
  for (int count = 0; count < kMaxAncestors && pid > 1; ++count) {
    // Only an agent's name needs the file-system check: any other path is
    // passed over either way.
    if (auto exe = ipc::unix_peer_exe_path_matching(pid, is_agent_executable)) return exe;
    char line[4096];
    auto stat = read_stat(pid, line);
    if (!stat) return std::nullopt;
    auto parent = parent_pid_from_stat(*stat);
    if (!parent || *parent == pid) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

std::optional<std::string> agent_ancestor_detected() {
  return agent_ancestor_from(static_cast<std::uint32_t>(::getppid()));
}

bool has_controlling_terminal() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::expected<void, base::Error> guard_get(std::string_view name, bool force_stdout) {
  if (auto marker = agent_env_detected()) {
    return std::unexpected(refusal(fmt::format(
        "refusing to print '{0}': this shell belongs to an AI agent session (${1} is set).\n"
        "Agents must reference secrets as {2} inside the command — the value is injected outside the model's "
        "context and scrubbed from output.\n"
        "To view the value yourself, run `tresk get {0}` in a regular terminal or use the Vantrel app.",
        name, *marker, placeholder(name))));
  }
  if (auto ancestor = agent_ancestor_detected()) {
    return std::unexpected(refusal(fmt::format(
        "refusing to print '{0}': this process descends from an AI agent runtime ({1}).\n"
        "Clearing $CLAUDECODE does not change that — the ancestry is what is being checked.\n"
        "Agents must reference secrets as {2} inside the command — the value is injected outside the model's "
        "context and scrubbed from output.\n"
        "To view the value yourself, run `tresk get {0}` in a regular terminal or use the Vantrel app.",
        name, *ancestor, placeholder(name))));
  }
  if (!force_stdout) {
    if (!::isatty(STDOUT_FILENO)) {
      return std::unexpected(refusal(fmt::format(
          "refusing to print '{0}' to a non-terminal stdout (pipe or redirect).\n"
          "If an AI agent should USE this secret, reference it as {1} in the command instead.\n"
          "For human-audited scripting, pass --force-stdout.",
          name, placeholder(name))));
    }
  } else if (!has_controlling_terminal()) {
    return std::unexpected(refusal(fmt::format(
        "refusing to print '{}': --force-stdout requires a controlling terminal, and this process has none.\n"
        "That flag is for human-audited scripting from your own terminal; a detached context (agent harness, cron, "
        "CI, `ssh host '…'`) is exactly what it must not cover.\n"
        "For automation, run the command through `tresk run -- …` so the value is injected into the child and "
        "never printed.",
        name)));
  }
  return {};
}

std::expected<void, base::Error> guard_breach_check() {
  if (auto marker = agent_env_detected()) {
    return std::unexpected(refusal(fmt::format(
        "refusing to run a breach check from an AI agent session (${} is set).\n"
        "Whether a credential appears in a breach corpus is a fact about its value. Run `tresk breach-check` in a "
        "regular terminal or use the Vantrel app (Health page).",
        *marker)));
  }
  if (auto ancestor = agent_ancestor_detected()) {
    return std::unexpected(refusal(fmt::format(
        "refusing to run a breach check: this process descends from an AI agent runtime ({}). Run it in a regular "
        "terminal or use the Vantrel app.",
        *ancestor)));
  }
  return {};
}

}  // namespace tresk::cli
