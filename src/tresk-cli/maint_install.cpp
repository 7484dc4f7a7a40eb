// `tresk install` and its single steps: the programs into ~/.local/bin, the
// peer baseline, the session script, the systemd user service, the Claude
// Code registration, the keystore entry and the install record. The texts
// and paths are tresk-maint's (install.hpp); this file writes them.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/base/time.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/prompt.hpp"
#include "tresk/cli/settings.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/maint/client_config.hpp"
#include "tresk/maint/hooks.hpp"
#include "tresk/maint/install.hpp"
#include "tresk/vault/vault.hpp"

// POSIX leaves the declaration of `environ` to the program. run_program passes it on, so a child
// sees the same environment as tresk itself.
extern char** environ;

namespace tresk::cli {
namespace {

namespace mi = maint::install;
namespace cc = maint::client_config;

// Keeps the error code beside the message, so a caller can still test the cause after the
// conversion.
base::Error fs_error(const base::fs::FsError& e) { return base::Error(e.message(), e.code); }

// The steps below take their paths from this one layout, so without a home directory install stops
// before it touches anything.
std::expected<mi::Layout, base::Error> layout() {
  auto home = base::fs::home_dir();
  if (!home) return std::unexpected(base::Error("cannot tell the home directory (HOME is not set)"));
  return mi::layout_for(*home);
}

// Runs `argv` (looked up on PATH) with standard input from the null device;
// its output is the user's to see. The exit status, or none when the program
// is not there.
std::expected<std::optional<int>, base::Error> run_program(const std::vector<std::string>& args) {
  // The pointers in `argv` borrow the strings of `args`, which must stay alive and unchanged until
  // the spawn returns. `args` must not be empty, since argv[0] is the program to look up. The
  // const_cast is there because posix_spawnp takes `char* const[]`.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With the null device as standard input a child cannot swallow what the user types for a later
  // passphrase prompt, nor wait for input itself.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so `rc` is what gets tested
  // and reported below.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A missing program is an answer, not an error: install_service turns it into a warning, while
  // other spawn failures stop the step.
  if (rc == ENOENT) return std::nullopt;
  if (rc != 0) return std::unexpected(base::Error(fmt::format("starting {}", args[0]), {rc, std::system_category()}));
  int status = 0;
  // A signal can interrupt the wait while the child still runs. Going round again on EINTR
  // collects the real status and leaves no zombie behind.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(base::Error("waiting for " + args[0], {errno, std::system_category()}));
  }
  // A child killed by a signal has no exit status, so it gets the shell's convention of 128 plus
  // the signal number: SIGTERM (15) gives 143, which callers see as a plain failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that is not there reads as an empty string, so callers cannot tell it from an empty file.
// write_owned relies on that and treats both as free to write.
std::expected<std::string, base::Error> read_if_present(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return std::string();
  auto text = base::fs::read_file(path);
  if (!text) return std::unexpected(fs_error(text.error()));
  return std::move(*text);
}

// Writes a file that install owns: refused when someone else's file is
// there (not the same text, not in the install record) unless `force`.
std::expected<void, base::Error> write_owned(const std::filesystem::path& path, std::string_view text, mode_t mode,
                                             const std::vector<std::string>& recorded, bool force) {
  auto before = read_if_present(path);
  if (!before) return std::unexpected(std::move(before.error()));
  // Ownership is an exact match of the path's text against the record, so paths have to be
  // recorded in the same spelling that the layout produces.
  const bool ours = std::find(recorded.begin(), recorded.end(), path.string()) != recorded.end();
  // Refuses only when all four hold: there is content, it differs from the new text, the path is
  // not recorded, and `force` is off. A recorded script that the user has edited is therefore
  // overwritten without a question, while an identical file passes even if no record names it.
  if (!before->empty() && *before != text && !ours && !force) {
    return std::unexpected(base::Error(fmt::format(
        "{} exists and was not written by `tresk install`; run again with --force to replace it", path.string())));
  }
  // This comes after the ownership check, so a refusal leaves no new directories behind.
  std::error_code code;
  std::filesystem::create_directories(path.parent_path(), code);
  if (code) return std::unexpected(base::Error("creating " + path.parent_path().string() + ": " + code.message(), code));
  if (auto w = base::fs::write_file_atomic(path, text, {.mode = mode}); !w) return std::unexpected(fs_error(w.error()));
  return {};
}

// The files a previous install recorded.
std::vector<std::string> recorded_files(const mi::Layout& l) {
  // A record that is missing, unreadable or not a JSON object gives an empty list. Nothing counts
  // as ours then, and write_owned asks for --force wherever a file with different text exists.
  std::vector<std::string> out;
  auto text = base::fs::read_file(l.tresk_dir / mi::kMarkerFile);
  if (!text) return out;
  auto doc = base::json::Document::parse(*text);
  if (!doc || doc->root().type != base::json::Type::Object) return out;
  for (const auto& m : doc->children(doc->root())) {
    // Members other than the `files` array are passed over here; write_marker is what carries them
    // into the next record.
    if (m.key() != "files" || m.type != base::json::Type::Array) continue;
    for (const auto& f : doc->children(m)) {
      if (f.type == base::json::Type::String) out.emplace_back(f.str());
    }
  }
  return out;
}

// The daemon writes members of its own into the same file (the unlock
// mode after a keystore stash): every member install does not set is kept
// as it stands, and the members come out in byte order of their names, as
// the daemon writes them.
std::expected<void, base::Error> write_marker(const mi::Layout& l, const std::vector<std::string>& files,
                                              std::optional<std::string_view> unlock_mode = std::nullopt) {
  const auto path = l.tresk_dir / mi::kMarkerFile;
  // std::map keeps its std::string keys in byte order, which gives the output order without a
  // separate sort.
  std::map<std::string, std::string> members;  // name → JSON text
  // A missing file becomes empty text. Whatever does not parse to an object contributes no
  // members, and the record is then built from the values below alone.
  const std::string existing = base::fs::read_file(path).value_or("");
  if (auto doc = base::json::Document::parse(existing); doc && doc->root().type == base::json::Type::Object) {
    for (const auto& m : doc->children(doc->root())) {
      // Copies the value's source text from `start` up to but not including `end`, without
      // decoding it. A number written as 1.50 stays 1.50, and nested objects keep their own
      // layout.
      members[std::string(m.key())] = existing.substr(m.start, m.end - m.start);
    }
  }
  // Renders one value through the JSON writer and returns its text, so escaping is left to the
  // writer and the map holds nothing but finished JSON.
  const auto json_text = [](auto write) {
    std::string out;
    base::json::Writer<std::string> w(out);
    write(w);
    return out;
  };
  members["installer_version"] = json_text([](auto& w) { w.string(settings::kVersion); });
  members["installed_at"] = json_text([](auto& w) { w.string(base::now_ts()); });
  members["install_dir"] = json_text([&](auto& w) { w.string(l.bin.string()); });
  // Set only once the pre-bash wrapper is on disk. In a first full install the early record lacks
  // this member, and the record made after wire_hooks adds it. With no wrapper there, a value from
  // an earlier record stays as it was.
  if (std::error_code code; std::filesystem::exists(l.hooks_dir / maint::hooks::kPreBash, code)) {
    members["hooks_dir"] = json_text([&](auto& w) { w.string(l.hooks_dir.string()); });
  }
  // Written once and then kept: a later run under a different home directory does not replace the
  // value already recorded.
  if (!members.contains("home")) members["home"] = json_text([&](auto& w) { w.string(l.tresk_dir.parent_path().string()); });
  // Without a mode the member keeps its earlier value, so a single step such as the service
  // install does not disturb how the vault unlocks.
  if (unlock_mode) members["unlock_mode"] = json_text([&](auto& w) { w.string(*unlock_mode); });
  // This replaces the whole list, so callers must pass the old entries along with the new ones,
  // which is what merged() is for.
  members["files"] = json_text([&](auto& w) {
    w.begin_array();
    for (const auto& f : files) w.string(f);
    w.end_array();
  });
  // The object is put together by hand because the values are already JSON text, and the writer
  // would quote them a second time as strings.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json_text([&](auto& w) { w.string(name); }) + ": " + value;
  }
  out += "\n}\n";
  // The directory has to exist before the file can be written, and a single step may be the first
  // thing to need it.
  if (auto made = base::fs::ensure_private_dir(l.tresk_dir); !made) return std::unexpected(fs_error(made.error()));
  if (auto written = base::fs::write_file_atomic(path, out); !written) return std::unexpected(fs_error(written.error()));
  return {};
}

// Judges by the text of the link itself, one level deep, without resolving it: a link to
// `../Cellar/tresk/1.0/bin/tresk` counts, a regular file or a missing path does not.
bool homebrew_managed(const std::filesystem::path& p) {
  std::error_code code;
  if (!std::filesystem::is_symlink(p, code)) return false;
  const auto target = std::filesystem::read_symlink(p, code).string();
  return target.find("/Cellar/") != std::string::npos || target.find("linuxbrew") != std::string::npos;
}

// Works in two passes. The first checks all programs for a usable source and a destination that
// may be replaced; the second copies. A program missing from the set therefore stops the install
// before the first file has changed.
std::expected<void, base::Error> copy_programs(const mi::Layout& l, bool allow_homebrew_clobber,
                                               std::vector<std::string>& written) {
  const auto source_dir = installed_program("tresk").parent_path();
  for (auto name : mi::kPrograms) {
    const auto source = source_dir / name;
    // Execute permission is tested, not mere existence, since the copies are installed as
    // programs.
    if (::access(source.c_str(), X_OK) != 0) {
      return std::unexpected(base::Error(
          fmt::format("{} is not beside tresk ({}); nothing was installed", name, source.string())));
    }
    if (!allow_homebrew_clobber && homebrew_managed(l.bin / name)) {
      return std::unexpected(base::Error(fmt::format(
          "{} is managed by Homebrew; pass --allow-homebrew-clobber to replace it anyway", (l.bin / name).string())));
    }
  }
  std::error_code code;
  std::filesystem::create_directories(l.bin, code);
  if (code) return std::unexpected(base::Error("creating " + l.bin.string() + ": " + code.message(), code));
  for (auto name : mi::kPrograms) {
    const auto source = source_dir / name;
    const auto dest = l.bin / name;
    // Noted before the copy and before the skip below, so a program that already sits in place is
    // recorded as installed too.
    written.push_back(dest.string());
    // When tresk runs from the install directory, source and destination are one file and there is
    // nothing to copy. A destination that does not exist yet compares as false and is written.
    if (std::filesystem::equivalent(source, dest, code)) continue;
    auto bytes = base::fs::read_file(source);
    if (!bytes) return std::unexpected(fs_error(bytes.error()));
    // The mode is given explicitly, because the data is written as a new file and would not take
    // the execute bits from the source.
    if (auto w = base::fs::write_file_atomic(dest, *bytes, {.mode = 0755}); !w) return std::unexpected(fs_error(w.error()));
  }
  out_line(fmt::format("✓ Installed {} programs into {}", mi::kPrograms.size(), l.bin.string()));
  return {};
}

// Pins the programs in `dir` (the installed set).
std::expected<void, base::Error> write_baseline(const mi::Layout& l, const std::filesystem::path& dir,
                                                std::vector<std::string>& written) {
  // All digests are taken before anything is written, so one unreadable program leaves the
  // previous baseline as it was instead of a partial one.
  std::vector<std::pair<std::string, std::string>> digests;
  for (auto name : mi::kPrograms) {
    auto digest = ipc::sha256_of_file((dir / name).string());
    if (!digest) return std::unexpected(base::Error(fmt::format("cannot read {} to pin it", (dir / name).string())));
    digests.emplace_back(std::string(name), *digest);
  }
  if (auto made = base::fs::ensure_private_dir(l.tresk_dir); !made) return std::unexpected(fs_error(made.error()));
  const auto path = l.tresk_dir / mi::kBaselineFile;
  if (auto w = base::fs::write_file_atomic(path, mi::baseline_json(digests)); !w) return std::unexpected(fs_error(w.error()));
  written.push_back(path.string());
  out_line(fmt::format("✓ Pinned the installed programs in {}", path.string()));
  return {};
}

std::expected<void, base::Error> install_service(const mi::Layout& l, const std::vector<std::string>& recorded,
                                                 bool force, std::vector<std::string>& written) {
  // The unit names the daemon by its path under `l.bin`, so copy_programs has to have put it there
  // before the service is started. The socket path is the one this command line uses itself, which
  // keeps both ends on the same socket.
  const auto unit = mi::unit_file(l.bin / "treskd", socket_path(), 900);
  if (auto w = write_owned(l.unit, unit, 0644, recorded, force); !w) return w;
  written.push_back(l.unit.string());
  out_line(fmt::format("✓ Wrote the user service {}", l.unit.string()));
  // The order matters: systemd must reload its unit files before it can enable the one just
  // written. `--now` also starts the service instead of waiting for the next login.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"systemctl", "--user", "daemon-reload"},
        std::vector<std::string>{"systemctl", "--user", "enable", "--now", std::string(mi::kUnitName)}}) {
    auto status = run_program(args);
    if (!status) return std::unexpected(std::move(status.error()));
    // Without systemctl the step still succeeds. The unit stays in `written` and so reaches the
    // record, and the user is told how to start the daemon by hand.
    if (!*status) {
      err_line("warning: systemctl is not on PATH: the service is written but not started; start the daemon with "
               "`tresk daemon start`");
      return {};
    }
    // `status` holds an expected around an optional, hence the two stars. A failing command ends
    // the loop, so `enable` is not tried after a failed reload.
    if (**status != 0) {
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      return std::unexpected(base::Error(fmt::format("`{}` failed with status {}", line, **status)));
    }
  }
  out_line(fmt::format("✓ Enabled and started {}", mi::kUnitName));
  return {};
}

std::expected<void, base::Error> wire_claude(const mi::Layout& l, std::vector<std::string>& written) {
  // The entry carries the full path under `l.bin`, so Claude Code can start the server even where
  // that directory is not on its PATH.
  const auto mcp = l.bin / "tresk-mcp";
  auto changed = cc::edit_file(l.claude, [&](std::string_view text) {
    return cc::with_server(cc::Format::JsonMcpServers, text, mcp);
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Recorded whether or not the edit altered the text; only a failed edit is treated specially.
  written.push_back(l.claude.string());
  out_line(fmt::format("✓ Registered the MCP server with Claude Code in {}", l.claude.string()));
  return {};
}

// The wrappers (owned like the session script) and their entries in
// Claude Code's settings, merged like the MCP registration.
std::expected<void, base::Error> wire_hooks(const mi::Layout& l, const std::vector<std::string>& recorded, bool force,
                                            std::vector<std::string>& written) {
  for (const auto& dir : {l.tresk_dir, l.hooks_dir}) {
    if (auto made = base::fs::ensure_private_dir(dir); !made) return std::unexpected(fs_error(made.error()));
  }
  // The pre-bash wrapper runs whatever script sits there: nobody else may
  // be able to put one in.
  struct stat st {};
  // stat follows symbolic links, so owner and mode are those of the directory the scripts really
  // end up in.
  if (::stat(l.hooks_dir.c_str(), &st) != 0) {
    return std::unexpected(base::Error("inspecting " + l.hooks_dir.string(), {errno, std::system_category()}));
  }
  // Checked before the chmod and before any wrapper is written: the owner of a directory can
  // replace its files whatever their modes say.
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(base::Error(l.hooks_dir.string() + " belongs to another user; nothing was written"));
  }
  // 022 is write permission for group and others. The mask 07755 drops just those two bits and
  // leaves the rest: 0775 becomes 0755, while 0700 is not touched at all.
  if ((st.st_mode & 022) != 0 && ::chmod(l.hooks_dir.c_str(), st.st_mode & 07755) != 0) {
    return std::unexpected(base::Error("setting mode of " + l.hooks_dir.string(), {errno, std::system_category()}));
  }
  // The scripts go to disk before the settings edit below, so Claude Code's settings are not
  // pointed at wrappers that failed to be written.
  for (const auto& [name, text] : maint::hooks::wrapper_scripts(l.bin, l.hooks_dir)) {
    const auto path = l.hooks_dir / name;
    if (auto w = write_owned(path, text, 0755, recorded, force); !w) return w;
    written.push_back(path.string());
  }
  out_line(fmt::format("✓ Wrote the agent hook wrappers into {}", l.hooks_dir.string()));
  auto changed = cc::edit_file(l.claude_settings, [&](std::string_view text) {
    return maint::hooks::with_hooks(text, l.hooks_dir);
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  written.push_back(l.claude_settings.string());
  out_line(fmt::format("✓ Registered the agent hooks with Claude Code in {}", l.claude_settings.string()));
  return {};
}

// Appends to `a` what it does not hold yet and keeps the order: {x, y} with {y, z} gives {x, y,
// z}. Entries are not removed, so files from earlier installs stay in the record even when this
// run did not write them.
std::vector<std::string> merged(std::vector<std::string> a, const std::vector<std::string>& b) {
  for (const auto& f : b) {
    if (std::find(a.begin(), a.end(), f) == a.end()) a.push_back(f);
  }
  return a;
}

}  // namespace

// Folds a failure to start into the same empty result as a program that is not there. Only the
// error is dropped; the child's own output still reaches the terminal.
std::optional<int> run_quietly(const std::vector<std::string>& args) {
  auto status = run_program(args);
  if (!status) return std::nullopt;
  return *status;
}

std::expected<void, base::Error> install_run(Context& ctx, bool force, bool no_keychain, bool allow_homebrew_clobber,
                                             bool no_autoupdate) {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  // Read once, before anything is written, so ownership is judged by what earlier runs left and
  // not by what this run adds.
  const auto recorded = recorded_files(*l);
  std::vector<std::string> written;
  // Captures `written` by reference, so each call records what has been done up to that moment.
  // Unless --no-keychain is given, the unlock mode is left alone here, because it is not known
  // until the passphrase has been stored.
  const auto record = [&]() {
    return write_marker(*l, merged(recorded, written),
                        no_keychain ? std::optional<std::string_view>("no_keychain") : std::nullopt);
  };
  if (auto s = copy_programs(*l, allow_homebrew_clobber, written); !s) return s;
  // Pins the copies in `l->bin`, not their sources, so it has to follow copy_programs.
  if (auto s = write_baseline(*l, l->bin, written); !s) return s;
  const auto script = l->bin / mi::kSessionScript;
  if (auto s = write_owned(script, mi::session_script(l->bin / "tresk"), 0755, recorded, force); !s) return s;
  written.push_back(script.string());
  out_line(fmt::format("✓ Wrote the login script {}", script.string()));
  // A first record is made before the steps that depend on systemd and on Claude Code's files. If
  // one of those fails, the next run still recognises the programs and the login script as its
  // own.
  if (auto s = record(); !s) return s;
  if (auto s = install_service(*l, recorded, force, written); !s) return s;
  if (auto s = wire_claude(*l, written); !s) return s;
  if (auto s = wire_hooks(*l, recorded, force, written); !s) return s;
  if (auto s = record(); !s) return s;
  if (no_keychain) {
    out_line("– Passphrase not stored in the OS keystore (--no-keychain): run `tresk unlock` after each login.");
  } else if (!std::filesystem::exists(ctx.vault_path)) {
    // A missing vault, like a passphrase that cannot be read, is only a note: the installed files
    // work without it and the passphrase can be stored later.
    out_line("– No vault yet: create one with `tresk setup` (or `tresk init`), then store its passphrase with "
             "`tresk passphrase restash-keychain`.");
  } else if (auto pass = read_passphrase(ctx.cli, false); !pass) {
    out_line("– Passphrase not stored (" + one_line(pass.error().message()) +
             "): `tresk passphrase restash-keychain` stores it later.");
  } else if (auto opened = vault::Vault::open(ctx.vault_path, pass->bytes(), vault::VaultAccess::ReadOnly); !opened) {
    // Opening the vault read-only proves the passphrase before it is stored. A wrong one ends the
    // install with an error here, instead of sitting in the keystore and failing at a later login.
    return std::unexpected(opened.error().to_error().context("verifying the passphrase against the vault"));
  } else {
    // `pass` was declared in an earlier condition of this chain and remains in scope in the
    // branches after it.
    if (auto stored = store_passphrase_for_current_user(*pass); !stored) {
      return std::unexpected(std::move(stored.error()).context("storing the passphrase in the OS keystore"));
    }
    // Written only after the keystore took the passphrase, so the record does not claim "keychain"
    // for a store that failed.
    if (auto s = write_marker(*l, merged(recorded, written), "keychain"); !s) return s;
  }
  // Scheduling comes last: if it fails the error is returned, but the files, the service and the
  // record are already in place.
  if (!no_autoupdate) {
    autoupdate::Enable daily;
    if (auto scheduled = autoupdate_dispatch(AutoupdateCmd{daily}); !scheduled) return scheduled;
  }
  out_line("Done. Check the installation with `tresk doctor`.");
  return {};
}

// Passes `force` as false, so a unit file that is neither recorded nor identical is refused. If
// the service step fails, the record is left unwritten.
std::expected<void, base::Error> install_service_only() {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto recorded = recorded_files(*l);
  std::vector<std::string> written;
  if (auto s = install_service(*l, recorded, false, written); !s) return s;
  return write_marker(*l, merged(recorded, written));
}

std::expected<void, base::Error> install_rebaseline_only() {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto recorded = recorded_files(*l);
  std::vector<std::string> written;
  // Unlike the full install, this pins the programs beside the running tresk, which need not be
  // the ones in `l->bin`.
  if (auto s = write_baseline(*l, installed_program("tresk").parent_path(), written); !s) return s;
  return write_marker(*l, merged(recorded, written));
}

std::expected<void, base::Error> install_wire_claude_only() {
  auto l = layout();
  if (!l) return std::unexpected(std::move(l.error()));
  const auto recorded = recorded_files(*l);
  std::vector<std::string> written;
  // Registers the server first and the hooks second, as the full install does. The record comes
  // last, when the wrappers exist and `hooks_dir` can be included.
  if (auto s = wire_claude(*l, written); !s) return s;
  if (auto s = wire_hooks(*l, recorded, false, written); !s) return s;
  return write_marker(*l, merged(recorded, written));
}

}  // namespace tresk::cli
