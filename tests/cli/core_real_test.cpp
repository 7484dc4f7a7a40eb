// The `tresk` program against the real `treskd`, both in a temporary HOME:
// the vault made offline and served by the daemon, the daemon started and
// stopped by the tool, the commands that rewrite the vault file while a
// daemon holds it, the daemon's audit log read back by the tool, and the
// agent-session guard in front of a daemon that holds the value.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support.hpp"
#include "tresk/base/terminal_text.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::cli::e2e {
namespace {

#ifdef TRESKD_BIN

const std::string kPass = "correct horse battery";
const std::string kNewPass = "staple tray wobble";

std::string pass_env(const std::string& passphrase) { return "TRESK_PASSPHRASE=" + passphrase; }

// PATH with the built treskd first, so that `daemon start` finds it the way
// an installed tool finds its neighbour.
std::string path_with_treskd() {
  return "PATH=" + fs::path(TRESKD_BIN).parent_path().string() + ":/usr/local/bin:/usr/bin:/bin";
}

// The first word of each line of `list`.
std::set<std::string> listed_names(const std::string& out) {
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "(empty)") continue;
    names.insert(line.substr(0, line.find(' ')));
  }
  return names;
}

std::vector<std::string> nonblank_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
  }
  return out;
}

bool process_is_treskd(pid_t pid) {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename() == "treskd";
}

// A fresh HOME and, once started, a real daemon on its default socket.
struct Flow {
  TempHome home;
  std::optional<RealDaemon> daemon;

  Result tresk(std::vector<std::string> args, RunOptions options = {}) { return run(home, std::move(args), options); }
  Result tresk_with(const std::string& passphrase, std::vector<std::string> args, RunOptions options = {}) {
    options.env.push_back(pass_env(passphrase));
    return run(home, std::move(args), options);
  }
  std::string daemon_log() const { return read_file(home.dir() / "treskd-test.log"); }
  fs::path audit_log() const { return home.tresk_dir() / "audit.log"; }

  void start_daemon(const std::vector<std::string>& env = {}) {
    daemon.emplace(home, env);
    ASSERT_TRUE(daemon->ready()) << daemon_log();
    // The socket file appears at bind, a moment before the daemon listens.
    ASSERT_TRUE(eventually([&] { return tresk({"status"}).status == 0; })) << daemon_log();
  }
  void init() {
    const Result r = tresk_with(kPass, {"init"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void unlock(const std::string& passphrase = kPass) {
    const Result r = tresk_with(passphrase, {"unlock"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << daemon_log();
  }
  void add(const std::string& name, const std::string& value) {
    const Result r = tresk({"add", name}, {.input = value + "\n"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << daemon_log();
  }
  std::string state() {
    const Result r = tresk({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("state:      ");
    return at == std::string::npos ? r.out : r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
  }
  std::set<std::string> names() {
    const Result r = tresk({"list"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return listed_names(r.out);
  }
};

// Stops, at the end of a test, a daemon that `tresk daemon start` left
// running, whatever the test did with the pid file.
class StartedDaemon {
 public:
  void adopt(pid_t pid) { pid_ = pid; }
  ~StartedDaemon() {
    if (pid_ > 0 && process_is_treskd(pid_)) ::kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
};

pid_t started_pid(const std::string& out) {
  static const std::regex started(R"(Daemon started \(pid (\d+)\)\.)");
  std::smatch m;
  return std::regex_search(out, m, started) ? static_cast<pid_t>(std::stoi(m[1])) : -1;
}

TEST(RealDaemonSession, StatusUnlockAndLockAgainstTheVaultMadeOffline) {
  Flow f;
  f.init();
  f.start_daemon();
  Result r = f.tresk({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "socket:     " + f.home.socket().string() + "\nprotocol:   v13\nvault:      " +
                       f.home.vault().string() + "\nstate:      locked\n");
  // The session script's test: "state:" then white space then "locked".
  const std::regex session_script_pattern(R"(state:\s+locked)");
  EXPECT_TRUE(std::regex_search(r.out, session_script_pattern));

  r = f.tresk_with("not the passphrase", {"unlock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Wrong passphrase. Try again.\n");
  EXPECT_EQ(f.state(), "locked");

  r = f.tresk_with(kPass, {"unlock"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Daemon unlocked.\n");
  r = f.tresk({"status"});
  EXPECT_TRUE(has(r.out, "\nstate:      unlocked\n")) << r.out;
  EXPECT_FALSE(std::regex_search(r.out, session_script_pattern)) << r.out;

  for (int twice = 0; twice < 2; ++twice) {
    r = f.tresk({"lock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Daemon locked.\n");
    EXPECT_EQ(f.state(), "locked");
  }
  // The passphrase given to unlock never lands in the daemon's output.
  EXPECT_FALSE(has(f.daemon_log(), kPass));
}

// With every diagnostic on, in both programs, a passphrase given on the
// command line shows nowhere: not in the tool's output, not in the daemon's
// log, not in an error.
TEST(RealDaemonSession, APassphraseOnTheCommandLineNeverShowsEvenWhenTracing) {
  Flow f;
  f.init();
  f.start_daemon({"TRESK_LOG=trace"});
  const std::string wrong = "wrong-but-secret-words";
  const RunOptions tracing{.env = {"TRESK_LOG=trace"}};
  const Result bad = f.tresk({"--passphrase", wrong, "unlock"}, tracing);
  EXPECT_EQ(bad.status, 1);
  const Result good = f.tresk({"--passphrase", kPass, "unlock"}, tracing);
  EXPECT_EQ(good.status, 0) << good.err;
  for (const std::string& text : {bad.out + bad.err, good.out + good.err, f.daemon_log()}) {
    EXPECT_FALSE(has(text, wrong)) << text;
    EXPECT_FALSE(has(text, kPass)) << text;
  }
  EXPECT_EQ(f.state(), "unlocked");
}

// A daemon started before the vault exists: unlock says what to do, and an
// init made then is what the daemon unlocks.
TEST(RealDaemonSession, InitWhileTheDaemonWaitsForAVault) {
  Flow f;
  f.start_daemon();
  Result r = f.tresk_with(kPass, {"unlock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Not found — no vault file at configured path — run `tresk init` first.\n");
  f.init();
  f.unlock();
  EXPECT_EQ(f.state(), "unlocked");
  // A second init leaves the served vault alone.
  const std::string before = read_file(f.home.vault());
  r = f.tresk_with("another passphrase", {"init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(f.home.vault()), before);
}

TEST(RealDaemonSession, UnlockTypedAtATerminal) {
  Flow f;
  f.init();
  f.start_daemon();
  PtySession pty(f.home, {"unlock"});
  ASSERT_TRUE(pty.expect("Passphrase: ")) << pty.transcript();
  ASSERT_TRUE(pty.echo_turned_off());
  pty.send("wrong one\n");
  ASSERT_TRUE(pty.expect("Wrong passphrase. 2 attempts remaining.")) << pty.transcript();
  ASSERT_TRUE(pty.expect("Passphrase: ")) << pty.transcript();
  ASSERT_TRUE(pty.echo_turned_off());
  pty.send(kPass + "\n");
  ASSERT_TRUE(pty.expect("Daemon unlocked.")) << pty.transcript();
  EXPECT_EQ(pty.wait(), 0) << pty.transcript();
  EXPECT_TRUE(pty.echo_on());
  EXPECT_FALSE(has(pty.transcript(), kPass)) << pty.transcript();
  EXPECT_FALSE(has(pty.transcript(), "wrong one")) << pty.transcript();
  EXPECT_EQ(f.state(), "unlocked");
}

TEST(RealDaemonSession, ThreeWrongPassphrasesAtATerminalLeaveItLocked) {
  Flow f;
  f.init();
  f.start_daemon();
  PtySession pty(f.home, {"unlock"});
  for (const char* remaining : {"2 attempts", "1 attempt"}) {
    ASSERT_TRUE(pty.expect("Passphrase: ")) << pty.transcript();
    ASSERT_TRUE(pty.echo_turned_off());
    pty.send("nope\n");
    ASSERT_TRUE(pty.expect(std::string("Wrong passphrase. ") + remaining + " remaining.")) << pty.transcript();
  }
  ASSERT_TRUE(pty.expect("Passphrase: ")) << pty.transcript();
  ASSERT_TRUE(pty.echo_turned_off());
  pty.send("nope\n");
  ASSERT_TRUE(pty.expect("error: Wrong passphrase. Try again.")) << pty.transcript();
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_TRUE(pty.echo_on());
  EXPECT_EQ(f.state(), "locked");
}

// The stand-in for a pid the kernel has since handed to another program
// survives both `daemon start` and `daemon stop`.
TEST(RealDaemonProcess, StartLogAndStopPastAStalePidOfAnotherProgram) {
  Flow f;
  f.init();
  fs::create_directories(f.home.tresk_dir());
  Bystander other;
  write_file(f.home.pid_file(), std::to_string(other.pid()));
  StartedDaemon cleanup;

  Result r = f.tresk({"daemon", "start", "--idle-lock-secs", "0"}, {.env = {path_with_treskd(), pass_env(kPass)}});
  const pid_t pid = started_pid(r.out);
  cleanup.adopt(pid);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_GT(pid, 0) << r.out;
  EXPECT_NE(pid, other.pid());
  EXPECT_EQ(r.out, "Daemon started (pid " + std::to_string(pid) + "). Socket: " + f.home.socket().string() +
                       "\nLogs: " + f.home.log_file().string() + "\n");
  EXPECT_TRUE(other.alive());
  EXPECT_EQ(read_file(f.home.pid_file()), std::to_string(pid));
  EXPECT_TRUE(process_is_treskd(pid));

  // It serves the default vault and knows the passphrase only from unlock:
  // the one the tool was given is not in its environment.
  EXPECT_FALSE(has(read_file("/proc/" + std::to_string(pid) + "/environ"), "TRESK_PASSPHRASE"));
  r = f.tresk({"status"});
  EXPECT_TRUE(has(r.out, "vault:      " + f.home.vault().string() + "\n")) << r.out;
  f.unlock();
  EXPECT_EQ(f.state(), "unlocked");

  // What the daemon wrote went to the log next to the socket; shown, its
  // control characters are escaped like any text from another process.
  r = f.tresk({"daemon", "log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_TRUE(base::escape_controls(read_file(f.home.log_file()), base::Breaks::Keep).starts_with(r.out)) << r.out;
  EXPECT_FALSE(has(r.out, kPass));
  r = f.tresk({"daemon", "log", "--tail", "1"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

  r = f.tresk({"daemon", "start"}, {.env = {path_with_treskd()}});
  EXPECT_EQ(r.out, "Daemon already running (pid " + std::to_string(pid) + ").\n");

  r = f.tresk({"daemon", "stop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Sent SIGTERM to pid " + std::to_string(pid) + ".\n");
  EXPECT_TRUE(eventually([&] { return !fs::exists(f.home.socket()); })) << read_file(f.home.log_file());
  EXPECT_TRUE(eventually([&] { return !process_is_treskd(pid); }));
  EXPECT_FALSE(fs::exists(f.home.pid_file()));
  EXPECT_TRUE(other.alive());

  r = f.tresk({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("daemon unreachable at " + f.home.socket().string() + ": io: ")) << r.err;
}

// A daemon that runs without a pid file (the user service) and a pid file
// that names another program: neither start nor stop trusts the file.
TEST(RealDaemonProcess, APidFileOfAnotherProgramBesideARunningDaemon) {
  Flow f;
  f.init();
  f.start_daemon();
  Bystander other;
  write_file(f.home.pid_file(), std::to_string(other.pid()));

  Result r = f.tresk({"daemon", "start"}, {.env = {path_with_treskd()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Daemon already running. Socket: " + f.home.socket().string() + "\n");
  EXPECT_TRUE(other.alive());

  write_file(f.home.pid_file(), std::to_string(other.pid()));
  r = f.tresk({"daemon", "stop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "is not a treskd")) << r.err;
  EXPECT_TRUE(other.alive());
  EXPECT_EQ(f.state(), "locked");
}

// The daemon that `daemon start` runs serves the vault the tool was told
// of, by --vault or by the environment; one already serving another vault is
// named in the refusal, with what to run instead.
TEST(RealDaemonProcess, StartServesTheVaultTheToolNames) {
  Flow f;
  const fs::path other_vault = f.home.dir() / "other.tresk";
  {
    StartedDaemon cleanup;
    Result r = f.tresk({"--vault", other_vault.string(), "daemon", "start", "--idle-lock-secs", "0"},
                       {.env = {path_with_treskd()}});
    cleanup.adopt(started_pid(r.out));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = f.tresk({"status"});
    EXPECT_TRUE(has(r.out, "vault:      " + other_vault.string() + "\n")) << r.out;
    // Served already: the same vault is fine, another one is refused.
    r = f.tresk({"--vault", other_vault.string(), "daemon", "start"}, {.env = {path_with_treskd()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Daemon already running")) << r.out;
    const std::string advice = "error: --vault names " + f.home.vault().string() + " but the daemon on " +
                               f.home.socket().string() + " serves " + other_vault.string() +
                               "; run `tresk daemon stop` and then `tresk --vault " + f.home.vault().string() +
                               " daemon start`, or leave out --vault to use the vault it serves\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"daemon", "start"}, {"list"}}) {
      std::vector<std::string> all{"--vault", f.home.vault().string()};
      all.insert(all.end(), args.begin(), args.end());
      r = f.tresk(all, {.env = {path_with_treskd()}});
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, advice) << args[0];
    }
    ASSERT_EQ(f.tresk({"daemon", "stop"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !fs::exists(f.home.socket()); }));
  }
  {
    // A relative --vault means the file from here, wherever the daemon runs.
    StartedDaemon cleanup;
    Result r = run(f.home, {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", f.home.dir().string(), TRESK_BIN,
                            "--vault", "rel.tresk", "daemon", "start", "--idle-lock-secs", "0"},
                   {.env = {path_with_treskd()}, .program = "/bin/sh"});
    cleanup.adopt(started_pid(r.out));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = f.tresk({"status"});
    EXPECT_TRUE(has(r.out, "vault:      " + (f.home.dir() / "rel.tresk").string() + "\n")) << r.out;
    ASSERT_EQ(f.tresk({"daemon", "stop"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !fs::exists(f.home.socket()); }));
  }
  StartedDaemon cleanup;
  Result r = f.tresk({"daemon", "start", "--idle-lock-secs", "0"},
                     {.env = {path_with_treskd(), "TRESK_VAULT_PATH=" + other_vault.string()}});
  cleanup.adopt(started_pid(r.out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = f.tresk({"status"});
  EXPECT_TRUE(has(r.out, "vault:      " + other_vault.string() + "\n")) << r.out;
  EXPECT_EQ(f.tresk({"daemon", "stop"}).status, 0);
}

// A daemon killed outright leaves its socket file: the tool tells a dead
// socket from a live daemon, and `daemon start` brings up a fresh one.
TEST(RealDaemonProcess, ASocketLeftByAKilledDaemon) {
  Flow f;
  f.init();
  f.start_daemon();
  f.unlock();
  ::kill(f.daemon->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return f.tresk({"status"}).status != 0; }));
  ASSERT_TRUE(fs::exists(f.home.socket()));

  Result r = f.tresk({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "error: couldn't reach the Vantrel daemon (")) << r.err;
  r = f.tresk({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: daemon socket went away; run `tresk daemon start`\n");

  StartedDaemon cleanup;
  r = f.tresk({"daemon", "start", "--idle-lock-secs", "0"}, {.env = {path_with_treskd()}});
  cleanup.adopt(started_pid(r.out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(f.state(), "locked");
  f.unlock();
  EXPECT_EQ(f.tresk({"daemon", "stop"}).status, 0);
}

// --vault naming the served file under another spelling is that vault;
// naming another file is refused with both paths.
TEST(RealDaemonSession, VaultOptionIsComparedWithTheServedVault) {
  Flow f;
  f.init();
  f.start_daemon();
  f.unlock();
  f.add("SAME_FILE", "v");
  const fs::path spelled = f.home.dir() / ".tresk" / ".." / ".tresk" / "vault.tresk";
  Result r = f.tresk({"--vault", spelled.string(), "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listed_names(r.out), std::set<std::string>{"SAME_FILE"});

  const fs::path other = f.home.dir() / "other.tresk";
  r = f.tresk({"--vault", other.string(), "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, other.string())) << r.err;
  EXPECT_TRUE(has(r.err, f.home.vault().string())) << r.err;
}

// Rotation rewrites the file the daemon serves: the daemon lets go of its
// copy, the old passphrase no longer opens it, and nothing written through
// the daemon before or after is lost.
TEST(RealDaemonVault, PassphraseRotationLocksTheDaemonAndRetiresTheOldPassphrase) {
  Flow f;
  f.init();
  f.start_daemon();
  f.unlock();
  f.add("BEFORE_ROTATION", "one");
  const std::string before = read_file(f.home.vault());

  // A wrong current passphrase or a mistyped new one changes nothing, the
  // daemon's state included.
  Result r = f.tresk_with("not it", {"passphrase", "rotate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "error: invalid passphrase or corrupted vault")) << r.err;
  {
    PtySession typo(f.home, {"passphrase", "rotate"}, {pass_env(kPass)});
    ASSERT_TRUE(typo.expect("New passphrase:     ")) << typo.transcript();
    ASSERT_TRUE(typo.echo_turned_off());
    typo.send(kNewPass + "\n");
    ASSERT_TRUE(typo.expect("Confirm passphrase: ")) << typo.transcript();
    typo.send(kNewPass + "x\n");
    ASSERT_TRUE(typo.expect("error: passphrases did not match")) << typo.transcript();
    EXPECT_EQ(typo.wait(), 1);
  }
  EXPECT_EQ(f.state(), "unlocked");
  EXPECT_EQ(read_file(f.home.vault()), before);

  PtySession pty(f.home, {"passphrase", "rotate"}, {pass_env(kPass)});
  ASSERT_TRUE(pty.expect("New passphrase:     ")) << pty.transcript();
  ASSERT_TRUE(pty.echo_turned_off());
  pty.send(kNewPass + "\n");
  ASSERT_TRUE(pty.expect("Confirm passphrase: ")) << pty.transcript();
  pty.send(kNewPass + "\n");
  ASSERT_TRUE(pty.expect("Passphrase rotated.")) << pty.transcript();
  EXPECT_EQ(pty.wait(), 0) << pty.transcript();
  EXPECT_TRUE(has(pty.transcript(), "Daemon locked. Re-run `tresk unlock` with the new passphrase."));
  EXPECT_FALSE(has(pty.transcript(), kNewPass));

  EXPECT_EQ(f.state(), "locked");
  r = f.tresk_with(kPass, {"unlock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Wrong passphrase. Try again.\n");
  f.unlock(kNewPass);
  EXPECT_EQ(f.names(), (std::set<std::string>{"BEFORE_ROTATION"}));
  f.add("AFTER_ROTATION", "two");
  ASSERT_EQ(f.tresk({"lock"}).status, 0);

  EXPECT_FALSE(vault::Vault::open(f.home.vault(), base::to_secret_bytes(kPass)));
  auto reopened = vault::Vault::open(f.home.vault(), base::to_secret_bytes(kNewPass));
  ASSERT_TRUE(reopened) << reopened.error().message();
  std::set<std::string> on_disk;
  for (const auto& meta : reopened->list_metadata(false)) on_disk.insert(meta.name);
  EXPECT_EQ(on_disk, (std::set<std::string>{"BEFORE_ROTATION", "AFTER_ROTATION"}));
}

// Refreshing the keystore entry only reads the vault: it works while the
// daemon holds the file and leaves the daemon as it was. No Secret Service
// is reachable from the test's environment, so the entry lands in the file
// store under the temporary HOME.
TEST(RealDaemonVault, RestashKeychainWhileTheDaemonHoldsTheVault) {
  Flow f;
  f.init();
  f.start_daemon();
  f.unlock();
  const std::string before = read_file(f.home.vault());
  Result r = f.tresk_with("not it", {"passphrase", "restash-keychain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "error: verifying passphrase against the vault: ")) << r.err;
  r = f.tresk_with(kPass, {"passphrase", "restash-keychain"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Keychain entry refreshed. Touch ID / biometric unlock should work now.\n")) << r.out;
  EXPECT_TRUE(fs::exists(f.home.tresk_dir() / "keystore" / "vantrel-passphrase" / "tester")) << r.out;
  EXPECT_EQ(read_file(f.home.vault()), before);
  EXPECT_EQ(f.state(), "unlocked");
}

void type_new_passphrase(PtySession& pty, const std::string& passphrase) {
  ASSERT_TRUE(pty.expect("New passphrase:     ")) << pty.transcript();
  ASSERT_TRUE(pty.echo_turned_off());
  pty.send(passphrase + "\n");
  ASSERT_TRUE(pty.expect("Confirm passphrase: ")) << pty.transcript();
  pty.send(passphrase + "\n");
}

// Export reads the served vault; import into a vault that a daemon holds
// unlocked is refused until it is locked, and the daemon's next unlock
// sees what the import added.
TEST(RealDaemonVault, BackupExportAndImportAroundTheDaemon) {
  const std::string backup_pass = "bundle passphrase";
  Flow source;
  source.init();
  source.start_daemon();
  source.unlock();
  source.add("EXPORTED_A", "a");
  source.add("EXPORTED_B", "b");
  const fs::path bundle = source.home.dir() / "vault.tresk-backup";
  {
    PtySession pty(source.home, {"backup", "export", "-o", bundle.string()}, {pass_env(kPass)});
    ASSERT_TRUE(pty.expect("Enter a SEPARATE passphrase for the backup bundle.")) << pty.transcript();
    type_new_passphrase(pty, backup_pass);
    ASSERT_TRUE(pty.expect("Backup written to " + bundle.string())) << pty.transcript();
    EXPECT_EQ(pty.wait(), 0) << pty.transcript();
  }
  EXPECT_EQ(source.state(), "unlocked");

  Flow target;
  target.init();
  target.start_daemon();
  target.unlock();
  target.add("ALREADY_HERE", "c");
  const std::string before = read_file(target.home.vault());
  Result r = target.tresk_with(kPass, {"backup", "import", "-i", bundle.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "tresk lock")) << r.err;
  EXPECT_FALSE(has(r.err, "Backup passphrase")) << r.err;
  EXPECT_EQ(read_file(target.home.vault()), before);

  ASSERT_EQ(target.tresk({"lock"}).status, 0);
  {
    PtySession pty(target.home, {"backup", "import", "-i", bundle.string()}, {pass_env(kPass)});
    ASSERT_TRUE(pty.expect("Backup passphrase: ")) << pty.transcript();
    ASSERT_TRUE(pty.echo_turned_off());
    pty.send(backup_pass + "\n");
    ASSERT_TRUE(pty.expect("Import complete: 2 added, 0 overwritten, 0 skipped.")) << pty.transcript();
    EXPECT_EQ(pty.wait(), 0) << pty.transcript();
  }
  target.unlock();
  EXPECT_EQ(target.names(), (std::set<std::string>{"ALREADY_HERE", "EXPORTED_A", "EXPORTED_B"}));
  // A save by the daemon keeps what the import wrote.
  target.add("AFTER_IMPORT", "d");
  ASSERT_EQ(target.tresk({"lock"}).status, 0);
  auto reopened = vault::Vault::open(target.home.vault(), base::to_secret_bytes(kPass));
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->list_metadata(false).size(), 4u);
}

// The line of `audit tail` for an entry without a secret or a destination.
std::string bare_tail_line_end(std::string_view tool, std::string_view outcome) {
  std::string tool_col(tool);
  tool_col.resize(std::max<std::size_t>(10, tool.size()), ' ');
  return " " + tool_col + " " + std::string(14, ' ') + " " + std::string(12, ' ') + " " + std::string(outcome);
}

std::uint64_t seq_of(const std::string& line) {
  static const std::regex seq(R"("seq"\s*:\s*(\d+))");
  std::smatch m;
  if (!std::regex_search(line, m, seq)) return 0;
  return std::stoull(m[1]);
}

// The daemon writes the audit log; the tool shows it and checks its chain.
TEST(RealDaemonAudit, TailShowsTheDaemonsEntriesAndVerifyChecksTheirChain) {
  Flow f;
  f.init();
  f.start_daemon();
  EXPECT_EQ(f.tresk_with("wrong", {"unlock"}).status, 1);
  f.unlock();
  f.add("AUDITED", "v");
  ASSERT_EQ(f.tresk({"lock"}).status, 0);

  Result r = f.tresk({"audit", "tail"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = nonblank_lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  const auto ends_with_any = [&](const std::string& end) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(end); });
  };
  EXPECT_TRUE(ends_with_any(bare_tail_line_end("unlock", "bad_passphrase"))) << r.out;
  EXPECT_TRUE(ends_with_any(bare_tail_line_end("unlock", "ok"))) << r.out;
  EXPECT_TRUE(ends_with_any(bare_tail_line_end("lock", "ok"))) << r.out;
  EXPECT_TRUE(has(r.out, " AUDITED ")) << r.out;
  r = f.tresk({"audit", "tail", "--limit", "1"});
  EXPECT_EQ(nonblank_lines(r.out).size(), 1u) << r.out;

  const std::size_t records = nonblank_lines(read_file(f.audit_log())).size();
  ASSERT_GE(records, 4u);
  r = f.tresk({"audit", "verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "audit chain OK — " + std::to_string(records) + " records verified in " +
                       f.home.tresk_dir().string() + "\n");

  f.daemon.reset();
  const std::string original = read_file(f.audit_log());
  auto stored = nonblank_lines(original);
  // One character of the unlock entry changed.
  const auto victim = std::find_if(stored.begin(), stored.end(), [](const std::string& l) { return has(l, "\"unlock\""); });
  ASSERT_NE(victim, stored.end());
  const std::uint64_t tampered_seq = seq_of(*victim);
  std::string tampered = original;
  tampered.replace(tampered.find(*victim), victim->size(),
                   std::regex_replace(*victim, std::regex("\"unlock\""), "\"Unlock\""));
  write_file(f.audit_log(), tampered);
  r = f.tresk({"audit", "verify"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(r.err, "audit chain INVALID: HMAC mismatch at seq " + std::to_string(tampered_seq) + " in " +
                       f.audit_log().string() + ": entry tampered\n");

  // A record taken out of the middle.
  std::string cut = original;
  cut.erase(cut.find(stored[1]), stored[1].size() + 1);
  write_file(f.audit_log(), cut);
  r = f.tresk({"audit", "verify"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "audit chain INVALID: sequence gap in " + f.audit_log().string() + ": expected 2, got 3\n");
}

// Whether this test itself runs below an agent (then a human's `get` cannot
// be shown from here).
bool below_an_agent() {
  pid_t pid = ::getppid();
  for (int depth = 0; depth < 24 && pid > 1; ++depth) {
    std::error_code ec;
    std::string name = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* agent : {"codex", "gemini", "claude", "claude-code", "cursor-agent"}) {
      if (name == agent) return true;
    }
    std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string text = stat.str();
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return false;
    pid = parent;
  }
  return false;
}

// The guard stops `get` before the daemon that holds the value hears of it:
// no refusal adds to the daemon's audit log, and a person at a terminal
// still gets the value.
TEST(RealDaemonGuard, RefusalsNeverReachTheDaemonThatHoldsTheValue) {
  Flow f;
  f.init();
  f.start_daemon();
  f.unlock();
  const std::string value = "s3cret-db-value";
  f.add("DB", value);
  const std::string audit_before = read_file(f.audit_log());

  const fs::path claude = f.home.dir() / "claude";
  fs::copy_file("/bin/sleep", claude);
  fs::permissions(claude, fs::perms::owner_all);

  struct Case {
    const char* what;
    std::function<Result()> attempt;
    std::string refusal_start;
  };
  const std::string descends = "error: refusing to print 'DB': this process descends from an AI agent runtime (" +
                               fs::canonical(claude).string() + ").\n";
  const std::vector<Case> cases{
      {"marker variable",
       [&] { return f.tresk({"get", "DB", "--force-stdout"}, {.env = {"CLAUDECODE=1"}}); },
       "error: refusing to print 'DB': this shell belongs to an AI agent session ($CLAUDECODE is set).\n"},
      {"second marker variable",
       [&] { return f.tresk({"get", "DB"}, {.env = {"CLAUDECODE=", "CLAUDE_CODE_ENTRYPOINT=cli"}}); },
       "error: refusing to print 'DB': this shell belongs to an AI agent session ($CLAUDE_CODE_ENTRYPOINT is set).\n"},
      {"agent parent",
       [&] { return run_below(claude, f.home, {"get", "DB", "--force-stdout"}, {.no_terminal = true}); },
       descends},
      {"agent above a shell",
       [&] {
         return run_below(claude, f.home, {"get", "DB", "--force-stdout"}, {.through_shell = true, .no_terminal = true});
       },
       descends},
      {"no terminal", [&] { return f.tresk({"get", "DB", "--force-stdout"}); },
       "error: refusing to print 'DB': --force-stdout requires a controlling terminal, and this process has none.\n"},
      {"piped output", [&] { return f.tresk({"get", "DB"}); },
       "error: refusing to print 'DB' to a non-terminal stdout (pipe or redirect).\n"},
  };
  for (const auto& c : cases) {
    const Result r = c.attempt();
    EXPECT_TRUE(r.err.starts_with(c.refusal_start)) << c.what << ": " << r.err;
    EXPECT_FALSE(has(r.out + r.err, value)) << c.what;
  }
  const Result breach = run_below(claude, f.home, {"breach-check"}, {.through_shell = true, .no_terminal = true});
  EXPECT_TRUE(breach.err.starts_with("error: refusing to run a breach check: this process descends from an AI agent "
                                     "runtime ("))
      << breach.err;
  EXPECT_EQ(read_file(f.audit_log()), audit_before);

  if (below_an_agent()) GTEST_SKIP() << "this test runs below an agent; a human's get cannot be shown from here";
  // An empty marker does not count.
  PtySession pty(f.home, {"get", "DB"}, {"CLAUDECODE="});
  ASSERT_TRUE(pty.expect(value)) << pty.transcript();
  EXPECT_EQ(pty.wait(), 0) << pty.transcript();
  EXPECT_NE(read_file(f.audit_log()), audit_before);
}

#endif

}  // namespace
}  // namespace tresk::cli::e2e
