// First run, the keystore stash and its install marker, and backups,
// through the real treskd on a fresh HOME without a session bus (the stash
// lands in the file keystore).

#include "daemon/vault_daemon.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;
using ipc::WizardUnlockMethod;

class SetupE2e : public VaultDaemonTest {
 protected:
  // Replaces the base fixture's SetUp without calling it: only the daemon is started, and each
  // test makes its vault through first_run when it needs one.
  void SetUp() override { launch_daemon(); }

  // Hands back the bare reply, so that a test can look at a refusal as well as a result.
  Reply first_run(std::string_view passphrase, WizardUnlockMethod how = WizardUnlockMethod::Interactive,
                  std::optional<proto::FirstSecret> first = std::nullopt) {
    method::FirstRunCommit m;
    m.passphrase = base::SecretString(passphrase);
    m.unlock_method = how;
    m.first_secret = std::move(first);
    m.role = CallerRole::Cli;
    return call(std::move(m));
  }
  // Carries a passphrase, which the daemon checks against the vault before it stashes anything;
  // auto_restash below sends none and depends on what is already stashed.
  Reply restash(WizardUnlockMethod how, std::string_view passphrase = kPassphrase) {
    method::RestashKeychain m;
    m.passphrase = base::SecretString(passphrase);
    m.unlock_method = how;
    m.role = CallerRole::Ui;
    return call(std::move(m));
  }
  Reply auto_restash() {
    method::TryAutoRestash m;
    m.unlock_method = WizardUnlockMethod::Keystore;
    m.role = CallerRole::Cli;
    return call(m);
  }
  result::UnlockMethodStatus unlock_status() {
    method::UnlockMethodStatus m;
    m.role = CallerRole::Cli;
    return ok_as<result::UnlockMethodStatus>(call(m));
  }
  result::Capabilities capabilities() {
    method::Capabilities m;
    m.role = CallerRole::Ui;
    return ok_as<result::Capabilities>(call(m));
  }
  bool unlocked() { return ok_as<result::Status>(call(method::Status{})).unlocked; }
  // The file that holds the stashed passphrase as plain text. Tests look for it, read it, and
  // overwrite it to make a stash go stale.
  fs::path stash_item() const { return d_.state_dir() / "keystore" / "vantrel-passphrase" / "tresk-e2e"; }
};

TEST_F(SetupE2e, FirstRunOnAFreshHomeCreatesTheVaultWithItsFirstSecret) {
  auto before = capabilities();
  EXPECT_FALSE(before.vault_present);
  EXPECT_FALSE(before.ever_installed);
  EXPECT_FALSE(before.os_keystore_usable);
  EXPECT_EQ(before.os, "linux");
  EXPECT_FALSE(fs::exists(d_.vault_path()));
  // The agent clients are already set up in this HOME.
  fs::create_directories(d_.home() / ".claude");
  // Both files must be there before first_run, whose result says whether the hooks and the MCP
  // server are registered.
  write_text(d_.home() / ".claude.json", R"({"mcpServers": {"vantrel": {"command": "tresk-mcp"}}})");
  write_text(d_.home() / ".claude" / "settings.json", R"({"hooks": [".../vantrel-pre-bash.sh"]})");

  proto::FirstSecret first;
  first.name = "OPENAI_KEY";
  // The value travels as base64, and reveal gives back the decoded text.
  first.value_b64 = base::SecretString(base::base64_encode("sk-first"));
  first.purpose = "the assistant";
  auto out = ok_as<result::FirstRunResult>(first_run(kPassphrase, WizardUnlockMethod::Interactive, first));
  EXPECT_TRUE(out.vault_initialized);
  EXPECT_EQ(out.unlock_outcome, "no_keychain");
  EXPECT_TRUE(out.first_secret_added);
  EXPECT_TRUE(out.hooks_registered);
  EXPECT_TRUE(out.mcp_registered);
  EXPECT_EQ(file_mode(d_.vault_path()), 0600u);
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(reveal("OPENAI_KEY"), "sk-first");
  EXPECT_EQ(describe("OPENAI_KEY").purpose, "the assistant");
  EXPECT_TRUE(capabilities().vault_present);
  // Nothing was stashed for an interactive unlock.
  EXPECT_FALSE(fs::exists(stash_item()));
  EXPECT_EQ(unlock_status().keystore_entry_present, false);

  // Again with the same passphrase it only unlocks; with another it is refused.
  auto again = ok_as<result::FirstRunResult>(first_run(kPassphrase));
  EXPECT_FALSE(again.vault_initialized);
  EXPECT_FALSE(again.first_secret_added);
  EXPECT_EQ(code_of(first_run("another passphrase")), ErrorCode::BadPassphrase);
  // The refused commit neither replaced the vault nor locked it.
  EXPECT_EQ(reveal("OPENAI_KEY"), "sk-first");
}

TEST_F(SetupE2e, ABadFirstSecretLeavesTheNewVaultOpen) {
  proto::FirstSecret first;
  first.name = "BROKEN";
  // The space lies outside the base64 alphabet, so decoding must fail.
  first.value_b64 = base::SecretString(std::string_view("not base64"));
  auto out = first_run(kPassphrase, WizardUnlockMethod::Interactive, first);
  EXPECT_EQ(code_of(out), ErrorCode::BadRequest);
  EXPECT_TRUE(fs::exists(d_.vault_path()));
  // The vault is created and opened before the first secret is taken in, and the error does not
  // undo that. A client must not read BadRequest as "no vault was made".
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(code_of(call(method::Describe{.name = "BROKEN", .role = CallerRole::Cli})), ErrorCode::NotFound);
  EXPECT_EQ(audit_count("first_run_commit", std::nullopt, "error"), 1u);
}

TEST_F(SetupE2e, TheStashAndTheInstallMarkerFollowTheChosenUnlockMethod) {
  const std::string no_vault = "vault file does not exist \u2014 run `tresk setup` first";
  EXPECT_EQ(message_of(restash(WizardUnlockMethod::Keystore)), no_vault);
  EXPECT_EQ(message_of(auto_restash()), no_vault);
  EXPECT_EQ(unlock_status().configured_mode, "unknown");

  ASSERT_TRUE(first_run(kPassphrase));
  // The vault exists now, but the interactive first run stashed nothing, so the answer changes
  // from the missing vault to a missing entry.
  EXPECT_EQ(code_of(auto_restash()), ErrorCode::NotFound);
  EXPECT_EQ(code_of(restash(WizardUnlockMethod::Keystore, "wrong")), ErrorCode::BadPassphrase);
  EXPECT_FALSE(fs::exists(stash_item()));

  // Choosing the interactive way is recorded as well: the mode reads no_keychain and the install
  // marker is set although no stash exists.
  EXPECT_EQ(ok_as<result::RestashResult>(restash(WizardUnlockMethod::Interactive)).unlock_outcome, "no_keychain");
  EXPECT_EQ(unlock_status().configured_mode, "no_keychain");
  EXPECT_TRUE(capabilities().ever_installed);

  // Without a Secret Service the biometric choice ends in the file keystore. The outcome names the
  // place, file_vault, while the configured mode below reads "keychain" for a stash of this kind
  // too.
  EXPECT_EQ(ok_as<result::RestashResult>(restash(WizardUnlockMethod::Biometric)).unlock_outcome, "file_vault");
  EXPECT_EQ(file_mode(stash_item()), 0600u);
  EXPECT_EQ(file_mode(stash_item().parent_path()), 0700u);
  auto status = unlock_status();
  EXPECT_EQ(status.configured_mode, "keychain");
  EXPECT_EQ(status.keystore_entry_present, true);
  EXPECT_FALSE(status.biometric_available);

  // The stash opens the vault after a lock.
  ASSERT_TRUE(call(method::Lock{}));
  // The request holds no passphrase, so after the lock only the stash can have opened the vault.
  EXPECT_EQ(ok_as<result::RestashResult>(auto_restash()).unlock_outcome, "file_vault");
  EXPECT_TRUE(unlocked());

  // A stash that no longer matches is reported, and the vault stays shut.
  ASSERT_TRUE(call(method::Lock{}));
  // Written behind the daemon's back to stand for a passphrase that changed since the stash was
  // made. The lock comes first, since with an open vault the last check would prove nothing.
  write_text(stash_item(), "an old passphrase");
  auto stale = auto_restash();
  EXPECT_EQ(code_of(stale), ErrorCode::BadPassphrase);
  EXPECT_EQ(message_of(stale), "keystore passphrase doesn't match the vault \u2014 type the current passphrase manually");
  EXPECT_FALSE(unlocked());
}

TEST_F(SetupE2e, RotatingThePassphraseLocksTheVaultAndRefreshesTheStash) {
  // The keystore method leaves a stash behind, which the rotation then has to refresh.
  ASSERT_TRUE(first_run(kPassphrase, WizardUnlockMethod::Keystore));
  add("KEY", "value");
  // The new passphrase stays at its empty default. The refusal must come before the rotation locks
  // anything, so the vault is still open afterwards.
  method::RotatePassphrase empty;
  empty.role = CallerRole::Cli;
  auto refused = call(empty);
  EXPECT_EQ(message_of(refused), "new passphrase must not be empty");
  EXPECT_TRUE(unlocked());

  method::RotatePassphrase rotate;
  rotate.new_passphrase = base::SecretString(std::string_view("the new passphrase"));
  rotate.role = CallerRole::Ui;
  EXPECT_EQ(ok_as<result::Ok>(call(rotate)).detail, "vault locked \u2014 unlock with the new passphrase");
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(code_of(call(method::Describe{.name = "KEY", .role = CallerRole::Cli})), ErrorCode::Locked);
  // If the stash kept the old passphrase, the next automatic unlock would fail with BadPassphrase.
  EXPECT_EQ(read_text(stash_item()), "the new passphrase");
  EXPECT_EQ(audit_count("passphrase_rotate", std::nullopt, "ok"), 1u);

  // The vault file itself moved: a restarted daemon knows only the new one.
  ASSERT_EQ(d_.stop(), 0);
  launch_daemon();
  method::Unlock old;
  old.passphrase = base::SecretString(kPassphrase);
  EXPECT_EQ(code_of(call(std::move(old))), ErrorCode::BadPassphrase);
  method::Unlock fresh;
  fresh.passphrase = base::SecretString(std::string_view("the new passphrase"));
  ASSERT_TRUE(call(std::move(fresh)));
  EXPECT_EQ(reveal("KEY"), "value");
  ASSERT_TRUE(call(method::Lock{}));
  EXPECT_EQ(code_of(call(rotate)), ErrorCode::Locked);
  // The two denials are the empty passphrase at the start and the locked vault just now; the first
  // was recorded before the restart, so the audit trail has to outlive the daemon.
  EXPECT_EQ(audit_count("passphrase_rotate", std::nullopt, "denied"), 2u);
}

// In the private D-Bus session of `scripts/dev test`, with its keyring.
TEST_F(SetupE2e, TheSecretServiceStashFollowsARotation) {
  const char* wanted = std::getenv("TRESK_TEST_SECRET_SERVICE");
  // Anything but exactly "1" skips the test, since it needs a working keyring.
  if (wanted == nullptr || std::string_view(wanted) != "1")
    GTEST_SKIP() << "set TRESK_TEST_SECRET_SERVICE=1 with a running Secret Service";
  // SetUp has already started a daemon that cannot use a keyring, so it has to end before the
  // other one is launched.
  ASSERT_EQ(d_.stop(), 0);
  keystore_user_ = "tresk-e2e-rotation";
  launch_daemon({}, true);
  EXPECT_TRUE(capabilities().os_keystore_usable);
  EXPECT_EQ(ok_as<result::FirstRunResult>(first_run(kPassphrase, WizardUnlockMethod::Keystore)).unlock_outcome,
            "secret_service");
  EXPECT_FALSE(fs::exists(stash_item()));
  EXPECT_EQ(unlock_status().keystore_entry_present, true);

  method::RotatePassphrase rotate;
  rotate.new_passphrase = base::SecretString(std::string_view("rotated in the keyring"));
  rotate.role = CallerRole::Cli;
  ASSERT_TRUE(call(rotate));
  EXPECT_FALSE(unlocked());
  // A restarted daemon unlocks from the keyring with the new passphrase.
  ASSERT_EQ(d_.stop(), 0);
  launch_daemon({}, true);
  EXPECT_EQ(ok_as<result::RestashResult>(auto_restash()).unlock_outcome, "secret_service");
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(fs::exists(stash_item()));
}

TEST_F(SetupE2e, BackupsAreExportedPrivatelyAndImportedUnderEachConflictPolicy) {
  ASSERT_TRUE(first_run(kPassphrase));
  add("A", "a-original");
  add("B", "b-original");
  const auto dest = d_.root() / "vault.tresk-backup";
  // Sends an export to the one absolute path that imported reads later. The backup has a
  // passphrase of its own, not the vault's.
  auto exported = [&](bool force, std::string_view passphrase = "backup pass") {
    method::BackupExport m;
    m.dest = dest.string();
    m.backup_passphrase = base::SecretString(passphrase);
    m.force = force;
    m.role = CallerRole::Cli;
    return call(std::move(m));
  };
  EXPECT_EQ(message_of(exported(false, "")), "backup passphrase must not be empty");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(ok_as<result::Ok>(exported(false)).detail, dest.string());
  EXPECT_EQ(file_mode(dest), 0600u);
  EXPECT_EQ(read_text(dest).find("a-original"), std::string::npos);
  method::TaintCheck taint;
  taint.path = dest.string();
  // The export marks its destination as tainted under a fixed label rather than under the names of
  // the secrets inside.
  EXPECT_EQ(ok_as<result::TaintStatus>(call(taint)).names, std::vector<std::string>{"<tresk vault backup bundle>"});
  EXPECT_EQ(message_of(exported(false)), "destination already exists; pass force=true to overwrite");
  EXPECT_TRUE(exported(true));

  // The vault moves on after the backup.
  method::Update change;
  change.name = "A";
  change.value_b64 = base::SecretString(base::base64_encode("a-changed"));
  ASSERT_TRUE(call(change));
  // This delete is soft: Describe answers NotFound for B, yet its name stays taken in the trash
  // until the purge further down.
  method::Delete drop;
  drop.name = "B";
  ASSERT_TRUE(call(drop));
  add("C", "c-new");

  auto imported = [&](std::string policy, std::string_view passphrase = "backup pass") {
    method::BackupImport m;
    m.src = dest.string();
    m.backup_passphrase = base::SecretString(passphrase);
    m.on_conflict = std::move(policy);
    m.role = CallerRole::Cli;
    return call(std::move(m));
  };
  // "fail" stops at the first existing name and changes nothing.
  EXPECT_EQ(code_of(imported("fail")), ErrorCode::Internal);
  EXPECT_EQ(reveal("A"), "a-changed");
  EXPECT_EQ(code_of(call(method::Describe{.name = "B", .role = CallerRole::Cli})), ErrorCode::NotFound);
  // A wrong backup passphrase gives the same Internal code as a conflict, which is why the trash
  // case below also checks the message.
  EXPECT_EQ(code_of(imported("skip", "wrong pass")), ErrorCode::Internal);

  // A namesake in the trash stops the import: the human restores or purges
  // it first.
  auto trashed = imported("skip");
  EXPECT_EQ(code_of(trashed), ErrorCode::Internal);
  EXPECT_NE(message_of(trashed).find("soft-deleted"), std::string::npos) << message_of(trashed);
  // Purging takes two steps: the prepare call returns a token, and the purge has to carry it for
  // the same name.
  method::PurgePrepare prepare;
  prepare.name = "B";
  method::Purge purge;
  purge.name = "B";
  purge.confirm_token = ok_as<result::PurgeToken>(call(prepare)).token;
  ASSERT_TRUE(call(purge));

  auto skipped = ok_as<result::BackupImportReport>(imported("skip"));
  // With B purged, the import adds B and skips the existing A, giving 1, 0, 1; C is not in the
  // backup and is not counted. The outer parentheses keep the commas in the braces from splitting
  // the macro's arguments.
  EXPECT_EQ((std::array<std::uint32_t, 3>{skipped.added, skipped.overwritten, skipped.skipped}),
            (std::array<std::uint32_t, 3>{1, 0, 1}));
  EXPECT_EQ(reveal("A"), "a-changed");
  EXPECT_EQ(reveal("B"), "b-original");

  auto overwritten = ok_as<result::BackupImportReport>(imported("overwrite"));
  // A and B both exist by now, so both are overwritten and nothing is added or skipped. C stays,
  // since an import does not remove what the backup lacks.
  EXPECT_EQ((std::array<std::uint32_t, 3>{overwritten.added, overwritten.overwritten, overwritten.skipped}),
            (std::array<std::uint32_t, 3>{0, 2, 0}));
  EXPECT_EQ(reveal("A"), "a-original");
  EXPECT_EQ(reveal("C"), "c-new");
  EXPECT_EQ(audit_count("backup_import", std::nullopt, "ok"), 2u);
  // The three errors are the "fail" policy, the wrong passphrase and the trashed namesake. The
  // count is taken before the refusals below, which it therefore leaves out.
  EXPECT_EQ(audit_count("backup_import", std::nullopt, "error"), 3u);

  // No backup passphrase is set either, but the answer names the path.
  method::BackupImport rel;
  rel.src = "vault.tresk-backup";
  rel.on_conflict = "skip";
  rel.role = CallerRole::Cli;
  EXPECT_EQ(message_of(call(rel)), "src must be an absolute path");
  ASSERT_TRUE(call(method::Lock{}));
  EXPECT_EQ(code_of(imported("skip")), ErrorCode::Locked);
  // Forced, so that the existing file cannot be the reason for the refusal.
  EXPECT_EQ(code_of(exported(true)), ErrorCode::Locked);
}

}  // namespace
}  // namespace tresk::testing::e2e
