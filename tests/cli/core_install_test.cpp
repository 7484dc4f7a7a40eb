// `tresk install` and `tresk doctor` on a temporary HOME, with a stand-in
// `systemctl` first on PATH that records its calls and, like systemd, starts
// treskd from the ExecStart line of the unit the installer wrote. Each
// treskd it starts is stopped when its test ends.
#include <gtest/gtest.h>
#include <signal.h>

#include "support.hpp"
#include "tresk/maint/hooks.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

constexpr const char* kPass = "TRESK_PASSPHRASE=correct horse battery";

class Install : public ::testing::Test {
 protected:
  // Fills the stage with the real tresk and treskd and three small scripts in place of the agent
  // programs. Each script carries its own name in a comment, so no two have the same content.
  void SetUp() override {
    stage_ = home_.dir() / "stage";
    tools_ = home_.dir() / "tools";
    fs::create_directories(stage_);
    fs::create_directories(tools_);
    fs::copy_file(TRESK_BIN, stage_ / "tresk");
    fs::copy_file(TRESKD_BIN, stage_ / "treskd");
    for (const char* name : {"tresk-mcp", "tresk-exec", "tresk-scrub"}) {
      write_file(stage_ / name, std::string("#!/bin/sh\n# ") + name + "\nexit 0\n");
      fs::permissions(stage_ / name, fs::perms::owner_all);
    }
    const fs::path unit = home_.dir() / ".config/systemd/user/treskd.service";
    // Every call is logged. Enabling the daemon leaves a flag file, reads the unit's ExecStart
    // line and uses eval to split it with its quoting respected. The inner shell receives the pid
    // file as $0, writes its own pid there and then execs treskd, which keeps that pid.
    // `is-enabled` answers by whether the flag file exists; other calls, such as daemon-reload,
    // match no case and succeed.
    write_file(tools_ / "systemctl",
               "#!/bin/sh\n"
               "echo \"$*\" >> '" + (home_.dir() / "systemctl.log").string() + "'\n"
               "case \"$*\" in\n"
               "  '--user enable --now treskd.service')\n"
               "    touch '" + (home_.dir() / "enabled").string() + "'\n"
               "    line=$(sed -n 's/^ExecStart=//p' '" + unit.string() + "')\n"
               "    eval \"set -- $line\"\n"
               "    TRESK_LOG=info TRESK_BREACH_RANGE_URL=https://127.0.0.1:1 setsid sh -c 'echo $$ >>\"$0\"; exec \"$@\"' '" +
                   pids().string() + "' \"$@\" </dev/null >>'" + (home_.dir() / "treskd.log").string() + "' 2>&1 &\n"
               "    ;;\n"
               "  '--user is-enabled treskd.service') test -e '" + (home_.dir() / "enabled").string() + "' ;;\n"
               "esac\n");
    fs::permissions(tools_ / "systemctl", fs::perms::owner_all);
  }

  void TearDown() override { stop_daemons(); }

  // Every pid the stand-in recorded (the shell that became treskd, so a
  // fork inside setsid does not hide it). A pid is signalled only while it
  // is still a treskd from this HOME: one that ended on its own (a second
  // start finds the first answering) may have been reused.
  void stop_daemons() {
    std::istringstream lines(read_file(pids()));
    for (std::string line; std::getline(lines, line);) {
      const pid_t pid = std::stoi(line);
      if (!ours(pid)) continue;
      ::kill(pid, SIGTERM);
      // The daemon is not a child of this process, so the test cannot reap it. A daemon that has
      // ended but still waits for its parent counts as stopped; otherwise the wait could run out.
      EXPECT_TRUE(eventually([&] { return !ours(pid) || zombie(pid); })) << "treskd " << pid << " did not stop";
    }
    // Some tests stop the daemons themselves and TearDown then does it again; emptying the list
    // keeps the second pass from going over the same pids.
    write_file(pids(), "");
  }
  // Looks at the program file behind the pid, not at its name. The slash after the home keeps
  // /tmp/a from matching /tmp/ab. A process that has gone has no link to read, which sets the
  // error code and gives false.
  bool ours(pid_t pid) const {
    std::error_code code;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", code).string();
    return !code && exe.starts_with(home_.dir().string() + "/");
  }
  // The state letter follows the command name, which stands in parentheses and may contain some
  // itself, hence the search from the end. In "42 (treskd) Z 1" the last parenthesis is at index
  // 10 and the state at 12. Empty text has no parenthesis and gives false.
  static bool zombie(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
  fs::path pids() const { return home_.dir() / "treskd.pids"; }

  Result run_in(const fs::path& program, std::vector<std::string> args, std::string pass = kPass,
                std::vector<std::string> env = {}, std::optional<std::string> input = std::nullopt) {
    env.insert(env.begin(), {std::move(pass), "PATH=" + tools_.string() + ":/usr/local/bin:/usr/bin:/bin"});
    return run(home_, std::move(args), {.env = std::move(env), .input = std::move(input), .program = program.string()});
  }
  // Runs the copy that is installed from. Its counterpart below runs the copy under .local/bin,
  // which exists only after a successful install.
  Result staged(std::vector<std::string> args) { return run_in(stage_ / "tresk", std::move(args)); }
  Result installed(std::vector<std::string> args) {
    return run_in(home_.dir() / ".local/bin/tresk", std::move(args));
  }
  fs::path bin() const { return home_.dir() / ".local/bin"; }
  fs::path hooks_dir() const { return home_.tresk_dir() / "hooks"; }
  fs::path settings() const { return home_.dir() / ".claude/settings.json"; }

  TempHome home_;
  // Both paths lie inside home_ and are empty until SetUp fills them.
  fs::path stage_;
  fs::path tools_;
};

TEST_F(Install, InstallsThenDoctorIsGreen) {
  // The vault has to exist first, because the install verifies the passphrase against it before
  // storing it.
  ASSERT_EQ(staged({"init"}).status, 0);
  Result r = staged({"install"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("✓ Installed 5 programs into " + bin().string() + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "✓ Enabled and started treskd.service\n")) << r.out;
  EXPECT_TRUE(has(r.out, "✓ Registered the MCP server with Claude Code in " + (home_.dir() / ".claude.json").string()));
  EXPECT_TRUE(has(r.out, "✓ Wrote the agent hook wrappers into " + hooks_dir().string() + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "✓ Registered the agent hooks with Claude Code in " + settings().string() + "\n")) << r.out;
  // The log must match exactly, order included: each unit file is followed by a reload before it
  // is enabled, once for the daemon and once for the update timer.
  EXPECT_EQ(read_file(home_.dir() / "systemctl.log"),
            "--user daemon-reload\n--user enable --now treskd.service\n"
            "--user daemon-reload\n--user enable --now tresk-autoupdate.timer\n");
  EXPECT_TRUE(has(r.out, "✓ Automatic updates scheduled every 24 hour(s)")) << r.out;
  // No Secret Service here: the passphrase went to the file store, checked first.
  EXPECT_TRUE(has(r.out, "Stored the vault passphrase in the file keystore under " +
                             (home_.tresk_dir() / "keystore").string()))
      << r.out;
  EXPECT_TRUE(has(read_file(home_.tresk_dir() / "install.json"), "\"unlock_mode\": \"keychain\""));
  // Six names against the five programs reported above: vantrel-session is put there too but is
  // not in that count.
  for (const char* name : {"tresk", "treskd", "tresk-mcp", "tresk-exec", "tresk-scrub", "vantrel-session"}) {
    EXPECT_EQ(::access((bin() / name).c_str(), X_OK), 0) << name;
  }
  EXPECT_EQ(read_file(bin() / "treskd"), read_file(TRESKD_BIN));

  // treskd, started from the unit's command line, armed the written baseline.
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.socket()); })) << read_file(home_.dir() / "treskd.log");
  // A socket shows only that the daemon answers. The log line shows that it also read the
  // baseline, which may come a little later, hence the second wait.
  EXPECT_TRUE(eventually([&] { return has(read_file(home_.dir() / "treskd.log"), "peer baseline armed"); }))
      << read_file(home_.dir() / "treskd.log");
  EXPECT_TRUE(has(read_file(home_.tresk_dir() / "peer-baseline.json"), "\"treskd\": \""));

  Result doctor = installed({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
  EXPECT_TRUE(has(doctor.out, "✓ daemon: answering on " + home_.socket().string() + ", vault locked\n")) << doctor.out;
  EXPECT_TRUE(has(doctor.out, "✓ hooks: Claude Code runs the wrappers in " + hooks_dir().string() + "\n"))
      << doctor.out;
  // The closing count guards against a check that silently drops out of the list.
  EXPECT_TRUE(doctor.out.ends_with("All 8 checks passed.\n")) << doctor.out;
  Result json = installed({"doctor", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with("{\n  \"ok\": true,\n  \"checks\": [\n")) << json.out;

  // The install record keeps what the daemon wrote into it.
  const fs::path marker = home_.tresk_dir() / "install.json";
  std::string record = read_file(marker);
  EXPECT_TRUE(has(record, "\"installer_version\": \"1.8.0\"")) << record;
  EXPECT_TRUE(has(record, "\"install_dir\": \"" + bin().string() + "\"")) << record;
  EXPECT_TRUE(has(record, "\"hooks_dir\": \"" + hooks_dir().string() + "\"")) << record;
  const auto at = record.find("\"install_dir\"");
  // The pairs go in front of an existing key, each with its own trailing comma, so the rest of the
  // record needs no change.
  record.insert(at, "\"biometric\": false,\n  \"unlock_mode\": \"keychain\",\n  ");
  write_file(marker, record);

  // A second install keeps everything and says the same.
  const std::string hooked = read_file(settings());
  // This time the program installs from the very directory it installs into, so it has to cope
  // with source and target being the same files.
  Result again = installed({"install", "--no-autoupdate"});
  EXPECT_EQ(again.status, 0) << again.err;
  // Byte equality shows that the hooks were recognised as present and not registered a second
  // time.
  EXPECT_EQ(read_file(settings()), hooked);
  EXPECT_EQ(installed({"doctor"}).status, 0);
  EXPECT_TRUE(has(read_file(marker), "\"unlock_mode\": \"keychain\"")) << read_file(marker);
  EXPECT_TRUE(has(read_file(marker), "\"biometric\": false")) << read_file(marker);
}

TEST_F(Install, DoctorNamesEachFailureWithItsFix) {
  ASSERT_EQ(staged({"init"}).status, 0);
  ASSERT_EQ(staged({"install"}).status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.socket()); }));
  // `breaks` damages one thing and `line` is the full line that doctor must then print, with the
  // command that repairs it.
  struct Case {
    std::string what;
    std::function<void()> breaks;
    std::string line;
  };
  // The damage is done when the loop calls each function, not when this list is built.
  const std::vector<Case> cases{
      {"claude", [&] { fs::remove(home_.dir() / ".claude.json"); },
       "✗ claude: " + (home_.dir() / ".claude.json").string() + " does not exist — run `tresk install --claude-only`\n"},
      {"hooks", [&] { write_file(settings(), "{\"hooks\": {}}"); },
       "✗ hooks: " + settings().string() +
           " has no PreToolUse hook for vantrel-pre-bash.sh — run `tresk install --claude-only`\n"},
      {"baseline", [&] { write_file(bin() / "tresk-exec", "#!/bin/sh\n# rebuilt\n"); },
       "✗ peers.baseline: not pinned as installed: tresk-exec — run `tresk install --baseline-only`\n"},
      {"programs", [&] { fs::remove(bin() / "tresk-scrub"); },
       "✗ programs: missing from " + bin().string() + ": tresk-scrub — run `tresk install`\n"},
      {"service", [&] { fs::remove(home_.dir() / "enabled"); },
       "✗ service: treskd.service is not enabled — run `tresk install --service-only`\n"},
      {"vault", [&] { fs::rename(home_.vault(), home_.dir() / "vault.moved"); },
       "✗ vault: " + home_.vault().string() + " does not exist — create it with `tresk setup` or `tresk init`\n"},
  };
  // Nothing is repaired between rounds, so the failures pile up and each round looks only for its
  // own line. The error on stderr stays the same however many checks fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.breaks();
    Result r = installed({"doctor"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: one or more doctor checks failed\n");
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
  }
  // Stopping the daemon adds the last failure: claude, hooks, baseline, programs, service, vault
  // and now daemon make 7 of the 8.
  stop_daemons();
  Result gone = installed({"doctor"});
  EXPECT_TRUE(has(gone.out, "✗ daemon: no daemon socket at " + home_.socket().string())) << gone.out;
  EXPECT_TRUE(gone.out.ends_with("7 of 8 checks failed.\n")) << gone.out;

  // The single steps mend their own check.
  ASSERT_EQ(installed({"install", "--claude-only"}).status, 0);
  Result mended = installed({"doctor"});
  EXPECT_TRUE(has(mended.out, "✓ claude: ")) << mended.out;
  EXPECT_TRUE(has(mended.out, "✓ hooks: ")) << mended.out;
  // tresk-scrub is still missing from the earlier round, so there is nothing to pin for it, and
  // the error has to name it.
  Result unpinnable = installed({"install", "--baseline-only"});
  EXPECT_EQ(unpinnable.status, 1);
  EXPECT_TRUE(has(unpinnable.err, "tresk-scrub")) << unpinnable.err;
  fs::copy_file(stage_ / "tresk-scrub", bin() / "tresk-scrub");
  // Pinning takes the programs as they are now, so the tresk-exec rewritten earlier becomes the
  // expected one and its check passes again.
  ASSERT_EQ(installed({"install", "--baseline-only"}).status, 0);
  EXPECT_TRUE(has(installed({"doctor"}).out, "✓ peers.baseline: "));
}

// The hooks as Claude Code runs them: the registered command through sh,
// the hook's record on standard input, against the installed treskd and the
// real tresk-exec and tresk-scrub.
TEST_F(Install, HookWrappersAnswerThroughTheRealDaemon) {
  // The agent programs the hooks start are the real ones here.
  for (const auto& [name, built] :
       {std::pair{"tresk-exec", TRESK_EXEC_BIN}, std::pair{"tresk-scrub", TRESK_SCRUB_BIN}}) {
    // copy_file refuses to replace an existing file, so the script from SetUp goes first. The swap
    // has to happen before the install, which copies and pins what it finds in the stage.
    fs::remove(stage_ / name);
    fs::copy_file(built, stage_ / name);
  }
  ASSERT_EQ(staged({"init"}).status, 0);
  // A hooks directory others could write to is closed first: the pre-bash
  // wrapper runs the script it finds there.
  fs::create_directories(hooks_dir());
  fs::permissions(hooks_dir(), fs::perms::all);
  ASSERT_EQ(staged({"install", "--no-autoupdate"}).status, 0);
  // The directory was opened to everyone just above; the install must take write access away from
  // group and others even though it did not create the directory.
  EXPECT_EQ(fs::status(hooks_dir()).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  for (const auto& w : maint::hooks::kWrappers) {
    EXPECT_EQ(::access((hooks_dir() / w.file).c_str(), X_OK), 0) << w.file;
  }
  const std::string registered = read_file(settings());
  // Looks up the command registered for an event and wrapper, as the agent would, and runs it with
  // the record on standard input. The result has two layers, a readable settings file and a
  // command found in it. If either is missing the shell exits with 99, so the caller's checks fail
  // without reading an empty value.
  const auto hook = [&](std::string_view event, std::string_view file, std::string record,
                        std::vector<std::string> env = {}) {
    auto command = maint::hooks::registered_command(registered, event, file);
    EXPECT_TRUE(command && *command) << registered;
    return run_in("/bin/sh", {"-c", command && *command ? **command : "exit 99"}, kPass, std::move(env),
                  std::move(record));
  };
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.socket()); })) << read_file(home_.dir() / "treskd.log");
  // The daemon starts locked, and both adding the secret and rendering it below need it unlocked.
  ASSERT_EQ(installed({"unlock"}).status, 0);
  ASSERT_EQ(run_in(bin() / "tresk", {"add", "API_KEY"}, kPass, {}, "sk-live-hook-0001\n").status, 0);

  // Pre-bash: with no pre-command hook script of the user's the command
  // runs; with one, it reads the record and its question to tresk-exec is
  // answered by the daemon.
  const fs::path rendered = home_.dir() / "app.env";
  write_file(home_.dir() / "app.env.tpl", "KEY={{API_KEY}}\n");
  // Rendering writes the secret's value into app.env, and the daemon remembers that path. The
  // taint question below depends on it.
  ASSERT_EQ(installed({"render", (home_.dir() / "app.env.tpl").string(), rendered.string()}).status, 0);
  const auto bash = [](const fs::path& file) {
    return R"({"session_id":"c1","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"cat )" +
           file.string() + R"("}})";
  };
  // The script that asks about taint does not exist yet, so the command passes with no output even
  // though the file holds a secret.
  Result open = hook("PreToolUse", "vantrel-pre-bash.sh", bash(rendered));
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out, "");
  // The sed expression takes the path that follows `cat ` in the record's command. The install
  // directory is not on the PATH that the tests set, so finding tresk-exec is left to the wrapper.
  write_file(hooks_dir() / "pre-bash",
             "#!/bin/sh\n"
             "path=$(sed -n 's/.*\"command\":\"cat \\([^\"]*\\)\".*/\\1/p')\n"
             "exec tresk-exec --taint-check --path \"$path\"\n");
  fs::permissions(hooks_dir() / "pre-bash", fs::perms::owner_all);
  Result tainted = hook("PreToolUse", "vantrel-pre-bash.sh", bash(rendered));
  EXPECT_EQ(tainted.status, 0) << tainted.err;
  EXPECT_EQ(tainted.out, R"({"daemon_answered":true,"names":["API_KEY"],"tainted":true})" "\n");
  // The template holds only the placeholder, not the value, so the same question gets a clean
  // answer with no names.
  Result clean = hook("PreToolUse", "vantrel-pre-bash.sh", bash(home_.dir() / "app.env.tpl"));
  EXPECT_EQ(clean.out, R"({"daemon_answered":true,"names":[],"tainted":false})" "\n");

  // Session start: the project's manifest is refreshed, and nothing is said.
  const fs::path project = home_.dir() / "my project";
  // The space in the directory's name shows that the wrapper quotes the path it is given.
  fs::create_directories(project);
  Result start = hook("SessionStart", "vantrel-session-start.sh", "{}", {"CLAUDE_PROJECT_DIR=" + project.string()});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "");
  EXPECT_TRUE(has(read_file(project / "AGENTS.local.md"), "<!-- vantrel:secrets:begin -->"));

  // Post-tool: a value that tresk-exec resolved in the session is masked in
  // the tool's output; with the daemon gone the output is withheld.
  Result ran = run_in(bin() / "tresk-exec", {"--", "/bin/echo", "{{API_KEY}}"}, kPass, {"TRESK_SESSION=s1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The child received the real value, and what it printed was masked on the way out.
  EXPECT_EQ(ran.out, "[REDACTED:API_KEY]\n");
  // The session name must match the one tresk-exec ran under just before: that is how the daemon
  // knows which values to look for in this output.
  Result masked = hook("PostToolUse", "vantrel-post-tool.sh", R"({"tool_output":"got sk-live-hook-0001 back"})",
                       {"TRESK_SESSION=s1"});
  EXPECT_EQ(masked.status, 0) << masked.err;
  EXPECT_EQ(masked.out, R"({"decision":"allow","tool_output":"got [REDACTED:API_KEY] back"})");
  stop_daemons();
  // The same record as before, now with no daemon to ask. The hook still exits with 0 and puts the
  // refusal into the output it returns, so the unmasked text does not get through.
  Result withheld = hook("PostToolUse", "vantrel-post-tool.sh", R"({"tool_output":"got sk-live-hook-0001 back"})",
                         {"TRESK_SESSION=s1"});
  EXPECT_EQ(withheld.status, 0);
  EXPECT_EQ(withheld.out,
            R"({"decision":"allow","tool_output":"[VANTREL: could not reach scrubber daemon; output withheld for safety.]"})");
  // No hook script of the user's: the daemon being down never blocks a command.
  fs::remove(hooks_dir() / "pre-bash");
  EXPECT_EQ(hook("PreToolUse", "vantrel-pre-bash.sh", bash(rendered)).status, 0);
}

TEST_F(Install, LeavesOtherPeoplesFilesAlone) {
  const fs::path unit = home_.dir() / ".config/systemd/user/treskd.service";
  fs::create_directories(unit.parent_path());
  // A unit in the right place but without the installer's mark, so a plain install must stop and
  // leave its text as it is.
  write_file(unit, "[Service]\nExecStart=/opt/mine\n");
  write_file(home_.dir() / ".claude.json", "{\"theme\": \"dark\", \"mcpServers\": {\"x\": {\"command\": \"x\"}}}");
  Result r = staged({"install"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "was not written by `tresk install`; run again with --force")) << r.err;
  EXPECT_EQ(read_file(unit), "[Service]\nExecStart=/opt/mine\n");
  // With --force the unit is replaced, but the agent's configuration is still merged: its text up
  // to the existing server must come through unchanged, with the new entry after it. No vault was
  // created in this test, which is reported as a note and not as a failure.
  Result forced = staged({"install", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(has(read_file(unit), "/.local/bin/treskd --foreground --socket "));
  const std::string claude = read_file(home_.dir() / ".claude.json");
  EXPECT_TRUE(claude.starts_with("{\"theme\": \"dark\", \"mcpServers\": {\"x\": {\"command\": \"x\"},\n    \"vantrel\": "))
      << claude;
  EXPECT_TRUE(has(forced.out, "– No vault yet: create one with `tresk setup`")) << forced.out;

  // Claude Code's settings are merged, or left alone when they cannot be.
  const std::string commented = "{\n  // mine\n  \"model\": \"opus\"\n}\n";
  // Comments are not part of JSON. Rewriting the file would risk losing them, so the step fails
  // and the file keeps every byte.
  write_file(settings(), commented);
  Result refused = installed({"install", "--claude-only"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, settings().string() + ": ")) << refused.err;
  EXPECT_TRUE(has(refused.err, "; not changed")) << refused.err;
  EXPECT_EQ(read_file(settings()), commented);
  // The case needs a file owned by someone else. Root owns /etc/passwd, so under root the owner
  // would match and the case is left out.
  if (::geteuid() != 0 && fs::exists("/etc/passwd")) {
    fs::remove(settings());
    // The link itself belongs to the test's user, so the refusal shows that ownership is judged on
    // the file it points to.
    fs::create_symlink("/etc/passwd", settings());
    Result theirs = installed({"install", "--claude-only"});
    EXPECT_EQ(theirs.status, 1);
    EXPECT_TRUE(has(theirs.err, "belongs to another user")) << theirs.err;
  }
  write_file(settings(), "{\"model\": \"opus\", \"hooks\": {\"Stop\": []}}");
  ASSERT_EQ(installed({"install", "--claude-only"}).status, 0);
  // The existing members stay first and unchanged, and the new event joins the `hooks` object that
  // is already there instead of replacing it.
  EXPECT_TRUE(read_file(settings()).starts_with("{\"model\": \"opus\", \"hooks\": {\"Stop\": [],\n    \"PreToolUse\": ["))
      << read_file(settings());
}

TEST_F(Install, AWrongPassphraseIsNeverStored) {
  ASSERT_EQ(staged({"init"}).status, 0);
  Result r = run_in(stage_ / "tresk", {"install"}, "TRESK_PASSPHRASE=not the passphrase");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "verifying the passphrase against the vault")) << r.err;
  // The passphrase is tried on the vault before the store is written, so a wrong one leaves not
  // even the store's directory behind.
  EXPECT_FALSE(fs::exists(home_.tresk_dir() / "keystore"));
  // With storing turned off the install goes through, and the record notes the other unlock mode,
  // in contrast to "keychain" in the first test.
  Result skipped = staged({"install", "--no-keychain"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_TRUE(has(read_file(home_.tresk_dir() / "install.json"), "\"unlock_mode\": \"no_keychain\""));
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
