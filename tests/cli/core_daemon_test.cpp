// The commands that talk to the daemon, against a scripted daemon on the
// temporary HOME's socket (and against a real treskd where one is built):
// what they send, what they print, and the error texts of the client.
#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::ErrorCode;
using proto::ipc::Method;
using proto::ipc::Outcome;

// Runs tresk commands against a scripted daemon and checks their exact output, their exit status
// and the requests the daemon received. The handler made by serving turns each request into an
// Outcome, built by ok or fail, and reads and changes a FakeState that the test also sets and
// inspects directly. Some tests script a handler of their own, or start no daemon to see the
// client's error for that. A daemon has to exist before the command that is meant to reach it.
Outcome ok(proto::ipc::ResponseBody body) { return Outcome{std::move(body)}; }
// The client prints its own text for some codes: BadPassphrase with "invalid passphrase" comes out
// as "Wrong passphrase. Try again." The message of an Internal error does reach the output.
Outcome fail(ErrorCode code, std::string message) { return Outcome{proto::ipc::ErrorOutcome{code, std::move(message)}}; }

// A daemon that serves `vault` and knows `passphrase`.
struct FakeState {
  // Reported in the answer to a status request, which is how the client can tell whether --vault
  // names the daemon's vault.
  std::string vault;
  std::string passphrase = "right";
  bool unlocked = false;
  std::vector<proto::AuditEntry> entries;
};

// The handler holds a reference, so the state must outlive the daemon. The tests declare the state
// first, which destroys it last.
ScriptedDaemon::Handler serving(FakeState& state) {
  return [&state](const Method& m) -> Outcome {
    if (std::holds_alternative<method::Status>(m)) {
      return ok(result::Status{.protocol_version = 13, .unlocked = state.unlocked, .vault_path = state.vault});
    }
    if (const auto* u = std::get_if<method::Unlock>(&m)) {
      // A wrong passphrase returns before unlocked is touched, so a failed attempt changes
      // nothing.
      if (u->passphrase.view() != state.passphrase) return fail(ErrorCode::BadPassphrase, "invalid passphrase");
      state.unlocked = true;
      return ok(result::Ok{});
    }
    if (std::holds_alternative<method::Lock>(m)) {
      state.unlocked = false;
      return ok(result::Ok{.detail = "locked"});
    }
    if (std::holds_alternative<method::Audit>(m)) return ok(result::Audit{.entries = state.entries});
    // A request the script does not know gets an error that names the method, so an unexpected one
    // shows up in the test's output.
    return fail(ErrorCode::Internal, std::string(proto::ipc::method_name(m)) + " is not implemented in this build");
  };
}

// Takes the wording from the system, so the expected texts do not depend on how the platform
// phrases the error.
std::string enoent() { return std::error_code(ENOENT, std::system_category()).message(); }

TEST(Status, PrintsTheFourLinesTheSessionScriptReads) {
  TempHome home;
  FakeState state{.vault = home.vault().string()};
  ScriptedDaemon daemon(home.socket(), serving(state));
  Result r = run(home, {"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "socket:     " + home.socket().string() + "\nprotocol:   v13\nvault:      " + state.vault +
                       "\nstate:      locked\n");
  // Changing the state directly is enough, since the next run asks the daemon afresh.
  state.unlocked = true;
  r = run(home, {"status"});
  EXPECT_TRUE(has(r.out, "\nstate:      unlocked\n")) << r.out;
}

TEST(Status, WithoutADaemonSaysWhereItLookedAndFails) {
  TempHome home;
  const Result r = run(home, {"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // With no daemon there is no socket file, hence ENOENT. The client reports it twice, first with
  // the socket path and then in the closing error line.
  EXPECT_EQ(r.err, "daemon unreachable at " + home.socket().string() + ": io: " + enoent() +
                       "\n(start it with `tresk daemon start`)\nerror: couldn't reach the Vantrel daemon (" + enoent() +
                       ").\n       Start it with `tresk daemon start` or re-run `tresk install`.\n");
}

TEST(Unlock, OneAttemptWithThePassphraseGivenAndThreeAtTheTerminal) {
  TempHome home;
  FakeState state{.vault = home.vault().string()};
  ScriptedDaemon daemon(home.socket(), serving(state));

  Result r = run(home, {"unlock"}, {.env = {"TRESK_PASSPHRASE=wrong"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Wrong passphrase. Try again.\n");
  // Exactly one request: a passphrase from the environment is not retried, and no status request
  // is sent ahead of it.
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"unlock"});

  PtySession tty(home, {"unlock"});
  // Covers the first two of three attempts, including the change from "attempts" to "attempt". The
  // third failure has no remaining count and ends in the error checked after the loop.
  for (const char* remaining : {"Wrong passphrase. 2 attempts remaining.", "Wrong passphrase. 1 attempt remaining."}) {
    ASSERT_TRUE(tty.expect("Passphrase: ")) << tty.transcript();
    tty.send("nope\n");
    ASSERT_TRUE(tty.expect(remaining)) << tty.transcript();
  }
  ASSERT_TRUE(tty.expect("Passphrase: "));
  tty.send("nope\n");
  EXPECT_EQ(tty.wait(), 1);
  EXPECT_TRUE(has(tty.transcript(), "error: Wrong passphrase. Try again.")) << tty.transcript();
  EXPECT_FALSE(state.unlocked);

  // The fake compares the passphrase exactly, so success with "right\n" as input means the client
  // removed the line end.
  r = run(home, {"--passphrase-stdin", "unlock"}, {.input = "right\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Daemon unlocked.\n");
  EXPECT_TRUE(state.unlocked);
}

TEST(Lock, PrintsItsLineWhateverTheAnswer) {
  TempHome home;
  FakeState state{.vault = home.vault().string(), .unlocked = true};
  ScriptedDaemon daemon(home.socket(), serving(state));
  const Result r = run(home, {"lock"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The printed line is the client's own; the daemon's detail was just "locked".
  EXPECT_EQ(r.out, "Daemon locked.\n");
  EXPECT_FALSE(state.unlocked);
}

TEST(AuditTail, PrintsColumnsOrEmpty) {
  TempHome home;
  FakeState state{.vault = home.vault().string()};
  ScriptedDaemon daemon(home.socket(), serving(state));
  Result r = run(home, {"audit", "tail"});
  EXPECT_EQ(r.out, "(empty)\n");
  state.entries.push_back({.ts = "2026-12-27T12:00:00Z", .tool = "resolve", .secret_name = "DB",
                           .destination = proto::destination::CommandPlaceholder{}, .actor = "daemon", .outcome = "ok"});
  // This entry has neither a secret name nor a destination, to show how empty columns are printed.
  state.entries.push_back({.ts = "2026-12-27T12:00:01Z", .tool = "lock", .actor = "daemon", .outcome = "ok"});
  r = run(home, {"audit", "tail", "--limit", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Missing values are padded to the column width, 14 for the name and 12 for the destination, so
  // "ok" lines up in both rows. The actor is not printed.
  EXPECT_EQ(r.out,
            "2026-12-27T12:00:00Z     resolve    DB             placeholder  ok\n"
            "2026-12-27T12:00:01Z     lock       " + std::string(14, ' ') + " " + std::string(12, ' ') + " ok\n");
}

TEST(DaemonErrors, CodesArePrintedWithTheirTexts) {
  TempHome home;
  // Status fails with another code than everything else, so the locked text expected below can
  // come only from the command's own request.
  ScriptedDaemon daemon(home.socket(), [](const Method& m) -> Outcome {
    if (std::holds_alternative<method::Status>(m)) return fail(ErrorCode::Internal, "status is not implemented in this build");
    return fail(ErrorCode::Locked, "vault is locked");
  });
  Result r = run(home, {"sync", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: The vault is locked. Run `tresk unlock` first.\n");
  r = run(home, {"lock"});
  EXPECT_EQ(r.err, "error: The vault is locked. Run `tresk unlock` first.\n");
}

TEST(DaemonErrors, AStaleSocketFileIsNotADaemon) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  {
    // This daemon is gone again at the end of the block. The bind below fails if a file is still
    // at that path, so it also checks that the socket file was removed.
    ScriptedDaemon gone(home.socket(), [](const Method&) { return fail(ErrorCode::Internal, "x"); });
  }
  // A socket file without a listener.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Writes at most the size of sun_path, terminator included, so a long path would be cut rather
  // than overrun the field.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", home.socket().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // Closing a bound Unix socket leaves its file in place, so connecting now gives ECONNREFUSED
  // instead of ENOENT. The two commands word this differently, and both texts are checked.
  Result r = run(home, {"sync", "now"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: daemon socket went away; run `tresk daemon start`\n");
  r = run(home, {"lock"});
  EXPECT_TRUE(has(r.err, "error: couldn't reach the Vantrel daemon (" +
                             std::error_code(ECONNREFUSED, std::system_category()).message() + ")."))
      << r.err;
}

TEST(PairAndSync, NeedTheDaemonAndPrintItsAnswers) {
  TempHome home;
  // No daemon has been started yet, so these first two commands must fail before any request is
  // sent.
  Result r = run(home, {"sync", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: daemon unreachable; run `tresk daemon start` and `tresk unlock` first\n");
  r = run(home, {"pair", "init-start", "--relay", "https://relay"});
  EXPECT_EQ(r.err, "error: daemon unreachable; run `tresk daemon start` and `tresk unlock` first\n");

  // Declared before the daemon because its handler appends to it by reference.
  std::vector<std::string> sessions;
  ScriptedDaemon daemon(home.socket(), [&](const Method& m) -> Outcome {
    if (std::holds_alternative<method::SyncStatus>(m)) return ok(result::SyncStatus{.paired = false, .device_id = "dev-1"});
    if (const auto* p = std::get_if<method::PairInitStart>(&m)) {
      sessions.push_back(p->session_id);
      // The empty pairing code makes the client print the label with nothing after it, which the
      // expected text below includes.
      return ok(result::PairInitStarted{.pair_session = "ps", .pairing_code = {}, .outbound_msg_b64 = "b64",
                                        .qr_uri = "vantrel://pair/v1?relay=r&session=s"});
    }
    if (std::holds_alternative<method::SyncForget>(m)) return ok(result::Ok{.detail = "ignored"});
    if (std::holds_alternative<method::SyncNow>(m)) {
      // Four different numbers, so two fields swapped in the report would be noticed.
      return ok(result::SyncReport{.pulled = 1, .pushed = 2, .kept_local = 3, .rejected_remote = 4});
    }
    return fail(ErrorCode::Internal, std::string(proto::ipc::method_name(m)) + " is not implemented in this build");
  });
  r = run(home, {"sync", "status"});
  EXPECT_EQ(r.out, "device_id:  dev-1\npaired:     no\n");
  r = run(home, {"sync", "forget"});
  EXPECT_EQ(r.out, "pairing forgotten\n");
  r = run(home, {"sync", "now"});
  EXPECT_EQ(r.out, "pulled:          1\npushed:          2\nkept_local:      3\nrejected_remote: 4\n");
  r = run(home, {"pair", "init-start", "--relay", "https://relay"});
  EXPECT_EQ(r.out,
            "pair_session:    ps\npairing_code:    \nqr_uri:          vantrel://pair/v1?relay=r&session=s\n"
            "outbound_msg_b64: b64\n\nShow the pairing code + QR to the other device. Feed its SPAKE2 reply into "
            "`tresk pair init-finish`.\n");
  // Only the session id sent by these two calls matters, so their output is dropped. Together with
  // the call above they make three entries: two ids made by the client and one given on the
  // command line.
  run(home, {"pair", "init-start", "--relay", "https://relay"});
  run(home, {"pair", "init-start", "--relay", "https://relay", "--session-id", "mine"});
  // Stops the test here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].size(), 36u);
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_EQ(sessions[2], "mine");
  // Methods the daemon does not have yet come back as its error.
  r = run(home, {"pair", "accept-start", "--code", "a b c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "pair_accept_start is not implemented in this build")) << r.err;
}

TEST(VaultOption, NamingAnotherVaultThanTheDaemonsFails) {
  TempHome home;
  FakeState state{.vault = home.vault().string()};
  ScriptedDaemon daemon(home.socket(), serving(state));
  const std::string other = (home.dir() / "other.tresk").string();
  for (const auto& args : std::vector<std::vector<std::string>>{{"--vault", other, "unlock"},
                                                                {"--vault", other, "lock"},
                                                                {"--vault", other, "sync", "now"}}) {
    // The passphrase is the right one, so the failure can come only from the different vault.
    const Result r = run(home, args, {.env = {"TRESK_PASSPHRASE=right"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, other) && has(r.err, state.vault)) << r.err;
  }
  // Each command asked for the status and then stopped, so no unlock, lock or sync reached the
  // daemon of the wrong vault.
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"status", "status", "status"}));
  // The same vault by another spelling is the daemon's.
  const Result same = run(home, {"--vault", (home.tresk_dir() / "." / "vault.tresk").string(), "lock"});
  // The "." in the path makes the text differ from the daemon's, so the two must be compared as
  // paths and not as strings.
  EXPECT_EQ(same.status, 0) << same.err;
}

TEST(OfflineWrites, AreRefusedWhileTheDaemonHoldsThatVaultUnlocked) {
  TempHome home;
  ASSERT_EQ(run(home, {"init"}, {.env = {"TRESK_PASSPHRASE=right"}}).status, 0);
  // Kept so that the refused import can be shown to leave the vault file's bytes alone.
  const std::string before = read_file(home.vault());
  FakeState state{.vault = home.vault().string(), .unlocked = true};
  ScriptedDaemon daemon(home.socket(), serving(state));
  // The test never creates this backup file. Getting the message about the running daemon shows
  // that its check comes before a missing input is reported.
  const Result r = run(home, {"backup", "import", "-i", (home.dir() / "b.tresk-backup").string()},
                       {.env = {"TRESK_PASSPHRASE=right"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "run `tresk lock` (or `tresk daemon stop`) first")) << r.err;
  EXPECT_EQ(read_file(home.vault()), before);
}

TEST(PassphraseRotate, LocksARunningDaemonBeforeTheRewrite) {
  TempHome home;
  ASSERT_EQ(run(home, {"init"}, {.env = {"TRESK_PASSPHRASE=right"}}).status, 0);
  FakeState state{.vault = home.vault().string(), .unlocked = true};
  ScriptedDaemon daemon(home.socket(), serving(state));
  // The current passphrase comes from the environment, so the terminal asks only for the new one
  // and its confirmation.
  PtySession tty(home, {"passphrase", "rotate"}, {"TRESK_PASSPHRASE=right"});
  ASSERT_TRUE(tty.expect("New passphrase:     ")) << tty.transcript();
  tty.send("newer\n");
  ASSERT_TRUE(tty.expect("Confirm passphrase: "));
  tty.send("newer\n");
  EXPECT_EQ(tty.wait(), 0) << tty.transcript();
  EXPECT_TRUE(has(tty.transcript(), "Daemon locked. Re-run `tresk unlock` with the new passphrase.")) << tty.transcript();
  EXPECT_TRUE(has(tty.transcript(), "Passphrase rotated."));
  EXPECT_FALSE(state.unlocked);
  const auto methods = daemon.methods();
  ASSERT_GE(methods.size(), 2u);
  // The lock must be the first request of all, and at least one more follows it.
  EXPECT_EQ(methods.front(), "lock");
}

// On a bare HOME each maintenance arm fails with what it lacks, before it
// changes anything.
TEST(ThinArms, FailWithWhatTheyLack) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of the error output
    // Whether the command also writes to standard output before it fails; only the plain doctor
    // does.
    bool prints = false;
  };
  // The home has no daemon and no installed programs. The errors are matched by their start,
  // because some go on with details such as a path.
  for (const auto& c : std::vector<Case>{
           {{"install"}, "error: treskd is not beside tresk ("},
           {{"install", "--browser", "--uninstall"}, "error: browser autofill is macOS-only in this version\n"},
           {{"doctor"}, "error: one or more doctor checks failed\n", true},
           {{"doctor", "--secrets"},
            "error: the daemon is not running — start the Vantrel app (or `tresk unlock`) so the vault can be read\n"},
           {{"setup"}, "error: the daemon is not running — start it with `tresk install` (or `tresk daemon start`)"},
           {{"autoupdate", "run", "--app"}, "error: --app updates the macOS desktop app; there is none on Linux\n"},
       }) {
    const Result r = run(home, c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out.empty(), !c.prints) << r.out;
  }
  // None of the failed commands, install included, may have created the .local directory.
  EXPECT_FALSE(fs::exists(home.dir() / ".local"));
}

TEST(Passphrase, NeverReachesTheDaemonsEnvironmentOrTheOutput) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  // A `treskd` on PATH that records its environment and exits.
  const fs::path bin = home.dir() / "bin";
  fs::create_directories(bin);
  // Records what the child was given and exits with 1, so no daemon ever comes up; the result of
  // the start is therefore not checked.
  write_file(bin / "treskd", "#!/bin/sh\nenv > \"$HOME/child-env\"\nexit 1\n");
  fs::permissions(bin / "treskd", fs::perms::owner_all);
  // Two different passphrases, one on the command line and one in the environment, so both ways in
  // are exercised at once.
  const Result r = run(home, {"--passphrase", "argv-secret", "daemon", "start"},
                       {.env = {"PATH=" + bin.string() + ":/usr/bin:/bin", "TRESK_PASSPHRASE=env-secret"}});
  // Waits for the file instead of assuming that the child has already run when the command
  // returns.
  ASSERT_TRUE(eventually([&] { return fs::exists(home.dir() / "child-env"); }));
  EXPECT_FALSE(has(read_file(home.dir() / "child-env"), "env-secret"));
  // The word "secret" is part of both passphrases, so this one search covers the two of them.
  EXPECT_FALSE(has(r.out + r.err, "secret"));
}

}  // namespace
}  // namespace tresk::cli::e2e
