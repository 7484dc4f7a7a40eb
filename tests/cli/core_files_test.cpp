// The commands that work on the vault and audit files themselves: init,
// passphrase rotation, backups and audit verification, with the prompts on
// a real pseudo-terminal.
#include <gtest/gtest.h>

#include <set>

#include "support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/vault/backup.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::cli::e2e {
namespace {

// Runs the built program as a child process in a temporary home and checks its exit status, its
// output and the bytes it leaves on disk. Commands that need no typing go through run(), which
// returns status, out and err; prompts go through PtySession, where each test waits for a prompt,
// sends a line and finally calls wait() for the status. State is seeded, and results confirmed,
// through the vault and audit libraries, so a command is not judged by its own output alone. Each
// test makes its own TempHome, so the tests share no files and can run in any order. Status 0
// means done, 1 refused or failed, and 2 an audit chain that was read and found invalid.
const std::string kPass = "correct horse battery";

// Gives the passphrase through the environment, so no prompt appears and no terminal is needed.
// The extra arguments go in front of the subcommand: {"--vault", p} runs as `--vault p init`. The
// result is returned unchecked because one caller expects the second init to fail.
Result init_vault(const TempHome& home, const std::string& passphrase = kPass,
                  const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = args;
  all.push_back("init");
  return run(home, all, {.env = {"TRESK_PASSPHRASE=" + passphrase}});
}

// Seeds a secret through the library, with a value built from its name: "DB" holds "v-DB". The
// vault object is gone when this returns, before the program opens the same file. A failed ASSERT
// leaves only this helper, so the calling test carries on with the failure recorded.
void add_secret(const fs::path& vault_path, const std::string& passphrase, const std::string& name) {
  auto vault = vault::Vault::open(vault_path, base::to_secret_bytes(passphrase));
  ASSERT_TRUE(vault) << vault.error().message();
  ASSERT_TRUE(vault->add(name, proto::SecretKind::ApiKey, std::nullopt, std::nullopt, base::to_secret_bytes("v-" + name)));
}

TEST(Init, CreatesTheVaultOnceAndNeverOverwritesIt) {
  TempHome home;
  const Result first = init_vault(home);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Vault initialized at " + home.vault().string() + "\n");
  ASSERT_TRUE(fs::exists(home.vault()));
  // The whole file is kept so that the refused second init can be shown to have changed no byte,
  // not merely to have left a file there.
  const std::string before = read_file(home.vault());

  const Result second = init_vault(home, "another passphrase");
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(has(second.err, "vault already exists at " + home.vault().string())) << second.err;
  EXPECT_EQ(read_file(home.vault()), before);
}

TEST(Init, RefusesAnEmptyPassphraseFromEverySource) {
  TempHome home;
  // The option is present with an empty value, which has to be told apart from an option that was
  // not given: the latter would lead to a prompt.
  const Result flag = run(home, {"--passphrase=", "init"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err, "error: passphrase must not be empty\n");
  // The input is a bare line ending. Once both of its characters are stripped nothing is left, and
  // the error names the option the empty value came from.
  const Result piped = run(home, {"--passphrase-stdin", "init"}, {.input = "\r\n"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "error: --passphrase-stdin: empty input\n");
  // One check covers both runs, since they share the same home.
  EXPECT_FALSE(fs::exists(home.vault()));
}

TEST(Init, PassphraseFromStandardInputKeepsItsSpacesAndOnlyItsFirstLine) {
  TempHome home;
  // The first line ends at the first newline and loses the carriage return before it, while the
  // two spaces on each side stay: the passphrase is the 10 characters "  spaced  ". The value of
  // --passphrase is given as well to show that standard input wins.
  const Result r = run(home, {"--passphrase-stdin", "--passphrase", "ignored", "init"}, {.input = "  spaced  \r\n\nrest"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Opening with the exact string is the proof. A trimmed passphrase, or the one from the flag,
  // would have made a vault that this call cannot open.
  EXPECT_TRUE(vault::Vault::open(home.vault(), base::to_secret_bytes("  spaced  ")));
}

TEST(Init, NeedsAHomeUnlessVaultIsGiven) {
  TempHome home;
  const Result r = run(home, {"status"}, {.env = {"HOME="}});
  EXPECT_EQ(r.status, 1);
  // The user database still names a home for the test's user, so only an
  // explicit --vault skips the lookup; the message is checked where it can be.
  if (r.err.find("could not determine $HOME") != std::string::npos) {
    // The search above matches the phrase anywhere in the output; this pins the whole of it,
    // prefix and final newline included.
    EXPECT_EQ(r.err, "error: could not determine $HOME\n");
  }
}

TEST(Prompts, TypedPassphraseIsNotEchoedAndMustBeConfirmed) {
  TempHome home;
  PtySession tty(home, {"init"});
  ASSERT_TRUE(tty.expect("Passphrase: ")) << tty.transcript();
  // Typing must wait until echo is off. Characters that arrive earlier are echoed by the terminal
  // itself, would land in the transcript and would fail the check for the secret further down.
  ASSERT_TRUE(tty.echo_turned_off());
  tty.send("typed-secret-1\n");
  ASSERT_TRUE(tty.expect("Confirm:   ")) << tty.transcript();
  tty.send("typed-secret-1\n");
  EXPECT_EQ(tty.wait(), 0) << tty.transcript();
  EXPECT_TRUE(has(tty.transcript(), "Vault initialized at ")) << tty.transcript();
  // The transcript holds what the terminal showed, echoed input included, so this covers both the
  // first entry and the confirmation.
  EXPECT_FALSE(has(tty.transcript(), "typed-secret-1")) << tty.transcript();
  // The terminal outlives the program's prompt, so a setting that was not put back would leave the
  // user's shell without echo.
  EXPECT_TRUE(tty.echo_on());
  EXPECT_TRUE(vault::Vault::open(home.vault(), base::to_secret_bytes("typed-secret-1")));
}

TEST(Prompts, MismatchedConfirmationCreatesNothing) {
  TempHome home;
  PtySession tty(home, {"init"});
  ASSERT_TRUE(tty.expect("Passphrase: "));
  tty.send("one\n");
  ASSERT_TRUE(tty.expect("Confirm:   "));
  tty.send("two\n");
  // The two entries are compared before the vault is created, so the failure leaves no file to
  // clean up. The error path also has to turn echo back on.
  EXPECT_EQ(tty.wait(), 1);
  EXPECT_TRUE(has(tty.transcript(), "error: passphrases did not match")) << tty.transcript();
  EXPECT_TRUE(tty.echo_on());
  EXPECT_FALSE(fs::exists(home.vault()));
}

TEST(Prompts, CtrlCRestoresTheTerminal) {
  TempHome home;
  PtySession tty(home, {"init"});
  ASSERT_TRUE(tty.expect("Passphrase: "));
  ASSERT_TRUE(tty.echo_turned_off());
  // No newline follows, so the program is still waiting for the rest of the line when the
  // interrupt arrives.
  tty.send("half-typ");
  // This is the byte that Ctrl-C sends. With the usual settings the terminal turns it into SIGINT,
  // so the signal takes the same route as a real key press.
  tty.send("\x03");
  // 128 plus the signal number is the shell's convention for a program ended by a signal; SIGINT
  // is 2, so the status is 130.
  EXPECT_EQ(tty.wait(), 128 + SIGINT) << tty.transcript();
  EXPECT_TRUE(tty.echo_on());
  EXPECT_FALSE(fs::exists(home.vault()));
}

// Without a terminal the prompt says so, names the two ways to give the
// passphrase without one, and keeps the system's error as the cause.
TEST(Prompts, NoControllingTerminalSaysHowElseToGiveThePassphrase) {
  TempHome home;
  // ENXIO is the error for opening /dev/tty without a controlling terminal. Its text is taken from
  // the system, so the test does not depend on the wording of one C library.
  const std::string cause = std::error_code(ENXIO, std::system_category()).message();
  const Result r = run(home, {"init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: there is no terminal to ask for the vault passphrase on; pipe it in with --passphrase-stdin or "
            "set TRESK_PASSPHRASE: " +
                cause + "\n");
  EXPECT_FALSE(fs::exists(home.vault()));

  // The same for the commands that read the passphrase of an existing vault.
  ASSERT_EQ(init_vault(home).status, 0);
  // The vault now exists, but this run gets no passphrase variable, so `list` has to ask and meets
  // the same missing terminal.
  const Result list = run(home, {"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_TRUE(has(list.err, "--passphrase-stdin or set TRESK_PASSPHRASE: " + cause)) << list.err;
}

TEST(PassphraseRotate, ReprotectsTheVaultUnderTheNewPassphrase) {
  TempHome home;
  ASSERT_EQ(init_vault(home).status, 0);
  add_secret(home.vault(), kPass, "DB");
  // The current passphrase comes from the variable, so only the new one is typed, although the
  // heading for the current one is still printed.
  PtySession tty(home, {"passphrase", "rotate"}, {"TRESK_PASSPHRASE=" + kPass});
  ASSERT_TRUE(tty.expect("Enter CURRENT passphrase to open the vault.")) << tty.transcript();
  ASSERT_TRUE(tty.expect("Enter NEW passphrase.")) << tty.transcript();
  ASSERT_TRUE(tty.expect("New passphrase:     ")) << tty.transcript();
  tty.send("the new one\n");
  ASSERT_TRUE(tty.expect("Confirm passphrase: "));
  tty.send("the new one\n");
  EXPECT_EQ(tty.wait(), 0) << tty.transcript();
  EXPECT_TRUE(has(tty.transcript(), "Passphrase rotated.")) << tty.transcript();
  // No daemon socket: no advice about locking it.
  EXPECT_FALSE(has(tty.transcript(), "Daemon locked."));
  // Both directions count: the old passphrase must stop working and the new one must open the
  // file. The record count then shows that the secret seeded earlier survived.
  EXPECT_FALSE(vault::Vault::open(home.vault(), base::to_secret_bytes(kPass)));
  auto reopened = vault::Vault::open(home.vault(), base::to_secret_bytes("the new one"));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->records().size(), 1u);
}

TEST(PassphraseRotate, RefusesTheSameOrAnEmptyPassphraseAndChangesNothing) {
  TempHome home;
  ASSERT_EQ(init_vault(home).status, 0);
  const std::string before = read_file(home.vault());
  struct Case {
    std::string typed, error;
  };
  // Each passphrase is typed the same way twice, so the confirmation matches and the refusal comes
  // from the rule under test. The confirm prompt is expected even for the empty entry, which means
  // neither rule is applied before it. A refused rotation leaves the vault as it was, so the
  // second case starts from the same state as the first.
  for (const auto& c : std::vector<Case>{{kPass, "error: new passphrase must differ from the current one"},
                                         {"", "error: passphrase must not be empty"}}) {
    PtySession tty(home, {"passphrase", "rotate"}, {"TRESK_PASSPHRASE=" + kPass});
    ASSERT_TRUE(tty.expect("New passphrase:     ")) << tty.transcript();
    tty.send(c.typed + "\n");
    ASSERT_TRUE(tty.expect("Confirm passphrase: "));
    tty.send(c.typed + "\n");
    EXPECT_EQ(tty.wait(), 1);
    EXPECT_TRUE(has(tty.transcript(), c.error)) << tty.transcript();
  }
  EXPECT_EQ(read_file(home.vault()), before);
}

TEST(PassphraseRotate, WrongCurrentPassphraseOrNoTerminalChangesNothing) {
  TempHome home;
  ASSERT_EQ(init_vault(home).status, 0);
  const std::string before = read_file(home.vault());
  // This run has no terminal either, yet the error is about the passphrase: the vault is opened
  // with the current one before the new one is asked for.
  const Result wrong = run(home, {"passphrase", "rotate"}, {.env = {"TRESK_PASSPHRASE=wrong"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(has(wrong.err, "error: invalid passphrase or corrupted vault")) << wrong.err;
  // The current passphrase comes from the variable; the new one needs a terminal.
  const Result detached = run(home, {"passphrase", "rotate"}, {.env = {"TRESK_PASSPHRASE=" + kPass}});
  EXPECT_EQ(detached.status, 1);
  EXPECT_TRUE(has(detached.err, "Enter NEW passphrase.\n")) << detached.err;
  // The new one is never read from the variable, so the message does not offer it.
  EXPECT_TRUE(has(detached.err, "error: there is no terminal to ask for the new passphrase on; run this command from "
                                "a terminal"))
      << detached.err;
  // The cause is checked on its own because the expected text above stops short of it.
  EXPECT_TRUE(has(detached.err, ": " + std::error_code(ENXIO, std::system_category()).message() + "\n"));
  EXPECT_EQ(read_file(home.vault()), before);
}

TEST(Backup, ExportsAndImportsUnderItsOwnPassphrase) {
  TempHome home;
  ASSERT_EQ(init_vault(home).status, 0);
  add_secret(home.vault(), kPass, "DB");
  add_secret(home.vault(), kPass, "API");
  // The test does not create the "out" directory, so the export has to make it.
  const fs::path bundle = home.dir() / "out" / "all.tresk-backup";
  {
    PtySession tty(home, {"backup", "export", "-o", bundle.string()}, {"TRESK_PASSPHRASE=" + kPass});
    ASSERT_TRUE(tty.expect("Enter a SEPARATE passphrase for the backup bundle.")) << tty.transcript();
    ASSERT_TRUE(tty.expect("New passphrase:     ")) << tty.transcript();
    tty.send("bundle pass\n");
    ASSERT_TRUE(tty.expect("Confirm passphrase: "));
    tty.send("bundle pass\n");
    EXPECT_EQ(tty.wait(), 0) << tty.transcript();
    EXPECT_TRUE(has(tty.transcript(), "Backup written to " + bundle.string())) << tty.transcript();
  }
  ASSERT_TRUE(fs::exists(bundle));

  // An existing output is refused before anything is asked.
  const Result again = run(home, {"backup", "export", "-o", bundle.string()}, {.env = {"TRESK_PASSPHRASE=" + kPass}});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: " + bundle.string() + " already exists; pass --force to overwrite\n");

  const fs::path other = home.dir() / "other.tresk";
  // Three passphrases are now in play: one for each vault and one for the bundle. Mixing up any
  // two of them makes a step below fail.
  ASSERT_EQ(init_vault(home, "other pass", {"--vault", other.string()}).status, 0);
  // The same bundle is imported twice. The first pass finds an empty vault and adds both secrets;
  // the second finds both names taken and, with `skip` as the conflict rule, leaves them alone.
  for (const std::string expected : {"Import complete: 2 added, 0 overwritten, 0 skipped.",
                                     "Import complete: 0 added, 0 overwritten, 2 skipped."}) {
    PtySession tty(home, {"--vault", other.string(), "--passphrase-stdin", "backup", "import", "-i", bundle.string(),
                          "--on-conflict", "skip"});
    // Standard input is the terminal here, so --passphrase-stdin takes this line as the vault
    // passphrase. The bundle's passphrase is held back until its prompt, so that it cannot be
    // taken for part of the first answer.
    tty.send("other pass\n");
    ASSERT_TRUE(tty.expect("Backup passphrase: ")) << tty.transcript();
    tty.send("bundle pass\n");
    EXPECT_EQ(tty.wait(), 0) << tty.transcript();
    EXPECT_TRUE(has(tty.transcript(), expected)) << tty.transcript();
  }
  auto imported = vault::Vault::open(other, base::to_secret_bytes("other pass"));
  ASSERT_TRUE(imported);
  // Two after both imports: the second pass made no duplicates.
  EXPECT_EQ(imported->records().size(), 2u);
}

TEST(Backup, WrongBackupPassphraseImportsNothing) {
  TempHome home;
  ASSERT_EQ(init_vault(home).status, 0);
  add_secret(home.vault(), kPass, "DB");
  const fs::path bundle = home.dir() / "b.tresk-backup";
  {
    // The bundle is made through the library, which needs no prompts. The block closes the vault
    // before the program starts.
    auto vault = vault::Vault::open(home.vault(), base::to_secret_bytes(kPass));
    ASSERT_TRUE(vault);
    ASSERT_TRUE(vault::export_backup(*vault, bundle, base::to_secret_bytes("right")));
  }
  const fs::path other = home.dir() / "other.tresk";
  // Both vaults use the same passphrase here, so the bundle's is the only wrong one in the run.
  ASSERT_EQ(init_vault(home, kPass, {"--vault", other.string()}).status, 0);
  PtySession tty(home, {"--vault", other.string(), "backup", "import", "-i", bundle.string()},
                 {"TRESK_PASSPHRASE=" + kPass});
  ASSERT_TRUE(tty.expect("Backup passphrase: ")) << tty.transcript();
  tty.send("wrong\n");
  EXPECT_EQ(tty.wait(), 1);
  EXPECT_TRUE(has(tty.transcript(), "error: ")) << tty.transcript();
  auto untouched = vault::Vault::open(other, base::to_secret_bytes(kPass));
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->records().empty());
}

// Three records in an audit directory of the test's own.
fs::path audit_dir_with_records(const TempHome& home) {
  const fs::path dir = home.dir() / "audit";
  auto log = audit::AuditLog::open_with(dir, false, audit::kDefaultRotateBytes);
  // gtest's ASSERT macros need a function that returns void, so a setup failure ends the whole
  // test program instead.
  if (!log) std::abort();
  // The entries carry no sequence number; appending gives them 1, 2 and 3 in this order. The
  // tampering test relies on "reveal" being number 2.
  for (const char* tool : {"resolve", "reveal", "add"}) {
    proto::AuditEntry entry;
    entry.ts = "2026-12-27T12:00:00Z";
    entry.tool = tool;
    entry.secret_name = "DB";
    entry.actor = "daemon";
    entry.outcome = "ok";
    if (!log->append(entry)) std::abort();
  }
  return dir;
}

TEST(AuditVerify, AnIntactChainVerifies) {
  TempHome home;
  const fs::path dir = audit_dir_with_records(home);
  const Result r = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "audit chain OK — 3 records verified in " + dir.string() + "\n");
}

// Before anything was audited the chain is empty, and verifying it makes no
// file.
TEST(AuditVerify, TheDefaultDirectoryIsUnderHomeAndNothingIsCreated) {
  TempHome home;
  // The vault path points outside the home and nothing exists there. The check still succeeds and
  // names the home's directory, so the log's place does not follow --vault, and no passphrase is
  // needed.
  const Result r = run(home, {"--vault", "/elsewhere/v.tresk", "audit", "verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "audit chain OK — 0 records verified in " + home.tresk_dir().string() + "\n");
  EXPECT_FALSE(fs::exists(home.tresk_dir()));
}

// Verification judges the files as they are: a crash's torn last line and a
// lost key are reported, never mended or replaced, and nothing is written.
TEST(AuditVerify, NeverWritesToTheLogItChecks) {
  TempHome home;
  const fs::path dir = audit_dir_with_records(home);
  const fs::path live = dir / "audit.log";
  const std::string intact = read_file(live);
  // A fourth record cut off in the middle of a string, with no closing brace or newline. The three
  // records before it stay whole, so the report has to name seq 4.
  const std::string torn = intact + "{\"seq\":4,\"prev_mac\":\"ab";
  write_file(live, torn);
  // Comparing the sets of names catches a file that was added or removed, such as a lock or a
  // rotated log, which comparing the contents of the live log would miss.
  const auto files_in = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = files_in();

  const Result r = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(r.err.starts_with("audit chain INVALID: malformed record near seq 4 in " + live.string())) << r.err;
  EXPECT_EQ(read_file(live), torn);
  EXPECT_EQ(files_in(), before);

  fs::remove(dir / "audit.key");
  // The log is made whole again so that the missing key is the only thing wrong. The status drops
  // from 2 to 1: the chain could not be checked, which is not the same as being invalid.
  write_file(live, intact);
  const Result keyless = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(keyless.status, 1);
  EXPECT_TRUE(keyless.err.starts_with("error: could not open audit log in " + dir.string() + ": opening " +
                                      (dir / "audit.key").string() + ": " +
                                      std::error_code(ENOENT, std::system_category()).message()))
      << keyless.err;
  // A new key could not verify records made with the lost one, and it would hide the loss.
  EXPECT_FALSE(fs::exists(dir / "audit.key"));
  EXPECT_EQ(read_file(live), intact);
}

TEST(AuditVerify, ATamperedOrTruncatedLogFailsWithStatusTwo) {
  TempHome home;
  const fs::path dir = audit_dir_with_records(home);
  const fs::path live = dir / "audit.log";
  const std::string original = read_file(live);

  std::string tampered = original;
  const auto second = tampered.find("\"reveal\"");
  ASSERT_NE(second, std::string::npos);
  // The quoted word is 8 characters before and after, so the line keeps its length and stays valid
  // JSON. Nothing but the record's HMAC can tell the difference.
  tampered.replace(second, 8, "\"REVEAL\"");
  write_file(live, tampered);
  Result r = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "audit chain INVALID: HMAC mismatch at seq 2 in " + live.string() + ": entry tampered\n");

  // The first record gone: the chain no longer starts at 1.
  write_file(live, original.substr(original.find('\n') + 1));
  // The cut is made from the original text, not the tampered one, so every remaining record is
  // genuine and the fault lies in the numbering alone.
  r = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "audit chain INVALID: sequence gap in " + live.string() + ": expected 1, got 2\n");
}

TEST(AuditVerify, AKeyOfTheWrongLengthCannotBeOpened) {
  TempHome home;
  const fs::path dir = home.dir() / "audit";
  fs::create_directories(dir);
  // Five bytes, and no log beside them: the key's length is checked on opening, before any record
  // matters. As with a lost key, the status is 1 and not 2.
  write_file(dir / "audit.key", "short");
  const Result r = run(home, {"audit", "verify", "--dir", dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: could not open audit log in " + dir.string() + ": audit key at ")) << r.err;
}

}  // namespace
}  // namespace tresk::cli::e2e
