// `tresk doctor`: the installation checks, one line each with what to do
// when it fails. Read-only: it asks the daemon for its status and systemd
// whether the service is enabled, and changes nothing.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/maint/client_config.hpp"
#include "tresk/maint/hooks.hpp"
#include "tresk/maint/install.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

// Handed to the child process, because `systemctl --user` finds the user's service manager through
// variables such as XDG_RUNTIME_DIR.
extern char** environ;

namespace tresk::cli {
namespace {

namespace mi = maint::install;
namespace cc = maint::client_config;

// One line of the report. Each check function returns a whole Check and stops at its first
// failure, so `detail` and `fix` speak of one problem at a time, though it may list several
// programs.
struct Check {
  std::string name;
  bool ok = false;
  std::string detail;
  std::string fix;  // empty when it passed
};

bool executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The exit status of a quiet run of `args`; none when it cannot start.
std::optional<int> quiet_status(const std::vector<std::string>& args) {
  // The pointers refer to the strings in `args`, which outlive the call, and the list must end
  // with a null pointer. The cast is needed only for the C signature; posix_spawnp does not change
  // the strings.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three streams go to /dev/null; otherwise the word that `systemctl is-enabled` prints would
  // land in the report and break the JSON output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH and returns the error number itself instead of setting errno, hence the plain
  // test against 0 below.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait; giving up then would lose the status and leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // Follows the shell's convention: a normal exit gives its own code, and death by signal 9 gives
  // 137, so a killed child never looks like success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Looks at all programs before it answers, so one report names every missing one and not just the
// first.
Check programs(const mi::Layout& l) {
  std::vector<std::string> missing;
  for (auto name : mi::kPrograms) {
    if (!executable_file(l.bin / name)) missing.emplace_back(name);
  }
  if (missing.empty()) return {"programs", true, fmt::format("{} installed in {}", mi::kPrograms.size(), l.bin.string()), ""};
  std::string list;
  for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
  return {"programs", false, fmt::format("missing from {}: {}", l.bin.string(), list), "run `tresk install`"};
}

// Compares the digests recorded at install time with the files now on disk. A program that was
// rebuilt or replaced without renewing the baseline fails here even though it runs.
Check baseline(const mi::Layout& l) {
  const auto path = l.tresk_dir / mi::kBaselineFile;
  const std::string fix = "run `tresk install --baseline-only`";
  auto text = base::fs::read_file(path);
  if (!text) return {"peers.baseline", false, path.string() + " does not exist", fix};
  auto doc = base::json::Document::parse(*text);
  if (!doc || doc->root().type != base::json::Type::Object) return {"peers.baseline", false, path.string() + " cannot be read", fix};
  std::vector<std::pair<std::string, std::string>> pinned;
  for (const auto& m : doc->children(doc->root())) {
    // Only the object under "binaries" holds pins, a program name with its digest as text; other
    // members are passed over.
    if (m.key() != "binaries" || m.type != base::json::Type::Object) continue;
    for (const auto& b : doc->children(m)) pinned.emplace_back(std::string(b.key()), std::string(b.str()));
  }
  std::vector<std::string> stale;
  // Goes by the program list and not by the file, so a program without an entry counts as stale,
  // while an entry for an unknown name is ignored.
  for (auto name : mi::kPrograms) {
    auto digest = ipc::sha256_of_file((l.bin / name).string());
    bool found = false;
    // All three must hold: the name is pinned, the installed file could be read and the digests
    // are equal. A missing program therefore shows up here as well as under "programs".
    for (const auto& [n, d] : pinned) found = found || (n == name && digest && d == *digest);
    if (!found) stale.emplace_back(name);
  }
  if (stale.empty()) return {"peers.baseline", true, "the installed programs are pinned", ""};
  std::string list;
  for (const auto& s : stale) list += (list.empty() ? "" : ", ") + s;
  return {"peers.baseline", false, "not pinned as installed: " + list, fix};
}

Check session_script(const mi::Layout& l) {
  const auto path = l.bin / mi::kSessionScript;
  if (executable_file(path)) return {"session", true, path.string(), ""};
  return {"session", false, path.string() + " is missing", "run `tresk install`"};
}

// Checks in the order in which a start would fail: the unit file, the program it names, then
// whether it is enabled. Whether the daemon is running is left to `daemon_check`.
Check service(const mi::Layout& l) {
  const std::string fix = "run `tresk install --service-only`";
  auto text = base::fs::read_file(l.unit);
  if (!text) return {"service", false, l.unit.string() + " does not exist", fix};
  // Only the first word is the program; the rest are its arguments. A unit without a start command
  // gives no words, so the test for empty must come before `front`.
  const auto words = mi::exec_start_words(*text);
  if (words.empty() || !executable_file(words.front())) {
    return {"service", false, fmt::format("{} starts {}, which is not installed", l.unit.string(),
                                          words.empty() ? std::string("nothing") : words.front()),
            fix};
  }
  // `is-enabled` exits with 0 for an enabled unit and with another code otherwise. No status at
  // all means that systemctl did not start, which needs another remedy because installing the
  // service again would not help.
  const auto enabled = quiet_status({"systemctl", "--user", "is-enabled", std::string(mi::kUnitName)});
  if (!enabled) return {"service", false, "systemctl is not on PATH", "start the daemon with `tresk daemon start`"};
  if (*enabled != 0) return {"service", false, std::string(mi::kUnitName) + " is not enabled", fix};
  return {"service", true, std::string(mi::kUnitName) + " enabled", ""};
}

// Tests only that a regular file is there; it is not opened, so a damaged vault passes. An error
// while looking counts as missing.
Check vault(const Context& ctx) {
  std::error_code code;
  if (std::filesystem::is_regular_file(ctx.vault_path, code)) return {"vault", true, ctx.vault_path.string(), ""};
  return {"vault", false, ctx.vault_path.string() + " does not exist", "create it with `tresk setup` or `tresk init`"};
}

// Two steps tell a daemon that is not there from one that is reachable but gives no proper answer,
// since the first must be started and the second restarted. A locked vault still passes.
Check daemon_check() {
  if (!daemon_reachable()) {
    return {"daemon", false, "no daemon socket at " + socket_path().string(),
            "start it with `systemctl --user start treskd` or `tresk daemon start`"};
  }
  auto status = daemon_status();
  if (!status) {
    auto text = error_text(status.error());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return {"daemon", false, text, "restart it with `tresk daemon stop` and `tresk daemon start`"};
  }
  return {"daemon", true,
          fmt::format("answering on {}, vault {}", socket_path().string(), status->unlocked ? "unlocked" : "locked"),
          ""};
}

Check claude(const mi::Layout& l) {
  const std::string fix = "run `tresk install --claude-only`";
  auto text = base::fs::read_file(l.claude);
  if (!text) return {"claude", false, l.claude.string() + " does not exist", fix};
  auto command = cc::server_command(cc::Format::JsonMcpServers, *text);
  // Like `clients_doctor`, it tells apart a file that cannot be parsed, one without our server,
  // and one whose command can then be tested.
  if (!command) return {"claude", false, l.claude.string() + " cannot be read: " + command.error(), fix};
  if (!*command) return {"claude", false, fmt::format("{} has no \"{}\" server", l.claude.string(), cc::kServerName), fix};
  if (!executable_file(**command)) return {"claude", false, **command + " is not an executable file", fix};
  return {"claude", true, "Claude Code runs " + **command, ""};
}

// Each wrapper must be registered for its event, with the exact command, and exist as a program.
// The first wrapper that fails ends the check, so another problem may appear only after the first
// is fixed.
Check hooks(const mi::Layout& l) {
  namespace mh = maint::hooks;
  const std::string fix = "run `tresk install --claude-only`";
  const auto& path = l.claude_settings;
  auto text = base::fs::read_file(path);
  if (!text) return {"hooks", false, path.string() + " does not exist", fix};
  for (const auto& w : mh::kWrappers) {
    auto command = mh::registered_command(*text, w.event, w.file);
    if (!command) return {"hooks", false, path.string() + " cannot be read: " + command.error(), fix};
    const auto wrapper = l.hooks_dir / w.file;
    if (!*command) {
      return {"hooks", false, fmt::format("{} has no {} hook for {}", path.string(), w.event, w.file), fix};
    }
    // Compares the full command text, so a hook left pointing at another directory fails even if
    // that script still exists.
    if (**command != mh::hook_command(l.hooks_dir, w.file)) {
      return {"hooks", false, fmt::format("the {} hook runs {}, not {}", w.event, **command, wrapper.string()), fix};
    }
    if (!executable_file(wrapper)) return {"hooks", false, wrapper.string() + " is not an executable file", fix};
  }
  return {"hooks", true, "Claude Code runs the wrappers in " + l.hooks_dir.string(), ""};
}

}  // namespace

// Failed checks give false, not an error; an error is returned only when there is no home
// directory from which to derive the paths.
std::expected<bool, base::Error> doctor_run(const Context& ctx, bool json) {
  auto home = base::fs::home_dir();
  if (!home) return std::unexpected(base::Error("cannot tell the home directory (HOME is not set)"));
  const auto l = mi::layout_for(*home);
  // The checks do not depend on one another and all run, in this order, which is also the order of
  // the report.
  const std::vector<Check> checks{programs(l), baseline(l), session_script(l), service(l),
                                  vault(ctx), daemon_check(), claude(l), hooks(l)};
  std::size_t failed = 0;
  for (const auto& c : checks) failed += c.ok ? 0 : 1;
  if (json) {
    std::string out;
    base::json::Writer<std::string> w(out, true);
    w.begin_object();
    w.key("ok");
    w.boolean(failed == 0);
    w.key("checks");
    w.begin_array();
    for (const auto& c : checks) {
      w.begin_object();
      w.key("name");
      w.string(c.name);
      w.key("ok");
      w.boolean(c.ok);
      w.key("detail");
      w.string(c.detail);
      w.key("fix");
      // Null rather than an empty string, so a reader of the JSON can tell "nothing to do" without
      // comparing text.
      if (c.ok) {
        w.null();
      } else {
        w.string(c.fix);
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
    out_line(out);
    return failed == 0;
  }
  for (const auto& c : checks) {
    if (c.ok) {
      // Details can hold paths and error texts from elsewhere; `one_line` keeps each check on a
      // line of its own. The JSON form above passes them on as they are.
      out_line(fmt::format("✓ {}: {}", c.name, one_line(c.detail)));
    } else {
      out_line(fmt::format("✗ {}: {} — {}", c.name, one_line(c.detail), c.fix));
    }
  }
  out_line(failed == 0 ? fmt::format("All {} checks passed.", checks.size())
                       : fmt::format("{} of {} checks failed.", failed, checks.size()));
  return failed == 0;
}

}  // namespace tresk::cli
