/*
 * Export, import and passphrase rotation run here as requests through the admin handler fixture,
 * and a test compares the reply with the newest audit entry and with what is left on disk or in
 * the vault. Exports and imports share one path and one passphrase, so an import reads what the
 * same test exported earlier. Vault, backup file and audit log carry over from step to step within
 * a test, so the expected counts depend on the order of the calls.
 */
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;

constexpr std::string_view kBackupPassphrase = "backup passphrase";

class BackupTest : public AdminHandlerTest {
 protected:
  // The keystore key in the rotation test ends in this user name, so the two must change together.
  BackupTest() : user_env_("USER", "tester") {}

  std::string backup_path() const { return (tmp_.path() / "out" / "vault.backup").string(); }
  ipc::method::BackupExport export_to(std::string dest, bool force = false) {
    ipc::method::BackupExport m;
    m.dest = std::move(dest);
    m.backup_passphrase = secret(kBackupPassphrase);
    m.force = force;
    m.role = CallerRole::Cli;
    return m;
  }
  ipc::method::BackupImport import_from(std::string policy) {
    ipc::method::BackupImport m;
    m.src = backup_path();
    m.backup_passphrase = secret(kBackupPassphrase);
    m.on_conflict = std::move(policy);
    m.role = CallerRole::Ui;
    return m;
  }
  // Gives "" both when the read fails and when the stored value is empty, so compare it only with
  // values that are not empty.
  std::string value_of(const std::string& name) {
    auto op = [name](vault::Vault& v) { return v.get_value(name); };
    auto value = run(state().with_vault_mut(op));
    return value ? std::string(base::as_view(*value)) : "";
  }
  // A new, empty vault in place of the current one, as on another machine.
  void replace_with_empty_vault() {
    // The vault file has to go before the restart, so that the new state finds none to open. The
    // backup lies under another path and survives.
    std::filesystem::remove(vault_path());
    restart();
    unlock_new_vault();
  }

  ScopedEnv user_env_;
};

TEST_F(BackupTest, ExportChecksItsDestinationFirst) {
  unlock_new_vault();
  add_secret("a");
  struct Case {
    ipc::method::BackupExport request;
    std::string message;
  };
  std::filesystem::create_directories(tmp_.path() / "out");
  // The old content makes the third case a conflict, and lets the check after the loop prove that
  // no refusal touched the file.
  std::ofstream(backup_path()) << "old";
  // This path is absolute and unused, which leaves the empty passphrase as the only reason to
  // refuse.
  auto empty_passphrase = export_to((tmp_.path() / "fresh.backup").string());
  empty_passphrase.backup_passphrase = secret("");
  const Case cases[] = {
      {export_to("relative/path"), "dest must be an absolute path"},
      {export_to(""), "dest must be an absolute path"},
      {export_to(backup_path()), "destination already exists; pass force=true to overwrite"},
      {empty_passphrase, "backup passphrase must not be empty"},
  };
  for (const Case& c : cases) {
    auto out = call(c.request);
    EXPECT_EQ(error_of(out).code, ErrorCode::BadRequest) << c.message;
    EXPECT_EQ(error_of(out).message, c.message);
    EXPECT_EQ(audit_log().back().tool, "backup_export");
    EXPECT_EQ(audit_log().back().outcome, "denied");
  }
  EXPECT_EQ(base::fs::read_file(backup_path()).value_or(""), "old");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "fresh.backup"));

  auto replaced = body_as<result::Ok>(call(export_to(backup_path(), true)));
  EXPECT_EQ(replaced.detail, backup_path());
  // Falling back to "old" makes an unreadable file fail this check as well.
  EXPECT_NE(base::fs::read_file(backup_path()).value_or("old"), "old");
  struct stat st {};
  ASSERT_EQ(::stat(backup_path().c_str(), &st), 0);
  // The mask drops the file type bits. The old file was created by a plain stream with the default
  // mode, and truncating it in place would have kept that mode, so this also covers the change of
  // permissions on overwrite.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The backup is remembered as a file that holds secrets.
  auto names = run(state().taint_names(backup_path()));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"<tresk vault backup bundle>"}));
  // The mark must reach the file on disk too, not just the running state queried above.
  EXPECT_NE(base::fs::read_file(dir() / "rendered-paths.json").value_or("").find("<tresk vault backup bundle>"),
            std::string::npos);
}

TEST_F(BackupTest, LockedVaultIsAuditedAsDenied) {
  auto out = call(export_to(backup_path()));
  EXPECT_EQ(error_of(out).code, ErrorCode::Locked);
  EXPECT_EQ(error_of(out).message, "vault is locked");
  EXPECT_EQ(audit_log().back().outcome, "denied");
  EXPECT_FALSE(std::filesystem::exists(backup_path()));

  // No backup file exists at this point, so Locked rather than a read error shows which of the two
  // is reported.
  EXPECT_EQ(error_of(call(import_from("skip"))).code, ErrorCode::Locked);
  EXPECT_EQ(audit_log().back().tool, "backup_import");
  EXPECT_EQ(audit_log().back().outcome, "denied");
}

TEST_F(BackupTest, ImportFollowsTheConflictPolicy) {
  unlock_new_vault();
  add_secret("a", "one");
  add_secret("b", "two");
  body_as<result::Ok>(call(export_to(backup_path())));

  // Policies match exactly: another case, a synonym and an empty string are refused alike, with no
  // default taken.
  for (const char* bad : {"Skip", "replace", ""}) {
    auto out = call(import_from(bad));
    EXPECT_EQ(error_of(out).code, ErrorCode::BadRequest);
    EXPECT_EQ(error_of(out).message, fmt::format("on_conflict must be fail|skip|overwrite, got '{}'", bad));
    EXPECT_EQ(audit_log().back().outcome, "denied");
  }
  auto relative = import_from("skip");
  relative.src = "vault.backup";
  EXPECT_EQ(error_of(call(relative)).message, "src must be an absolute path");

  auto skipped = body_as<result::BackupImportReport>(call(import_from("skip")));
  EXPECT_EQ(skipped.added, 0u);
  EXPECT_EQ(skipped.overwritten, 0u);
  EXPECT_EQ(skipped.skipped, 2u);

  // Here the request is well formed and fails while being carried out, hence outcome "error" where
  // the malformed ones above gave "denied".
  auto refused = call(import_from("fail"));
  EXPECT_EQ(error_of(refused).code, ErrorCode::Internal);
  EXPECT_EQ(audit_log().back().outcome, "error");

  // Changing `a` first means that "one" can only come back from the backup. `b` still equals its
  // backup copy and is counted as overwritten all the same, which gives 2.
  auto update = [](vault::Vault& v) { return v.update("a", base::to_secret_bytes("changed")); };
  ASSERT_TRUE(run(state().with_vault_mut(update)));
  auto overwritten = body_as<result::BackupImportReport>(call(import_from("overwrite")));
  EXPECT_EQ(overwritten.overwritten, 2u);
  EXPECT_EQ(value_of("a"), "one");

  auto wrong = import_from("skip");
  wrong.backup_passphrase = secret("not the backup passphrase");
  EXPECT_EQ(error_of(call(wrong)).code, ErrorCode::Internal);

  // With no names in the vault there is nothing to conflict with, so even the "fail" policy adds
  // both secrets.
  replace_with_empty_vault();
  auto added = body_as<result::BackupImportReport>(call(import_from("fail")));
  EXPECT_EQ(added.added, 2u);
  EXPECT_EQ(value_of("b"), "two");
  EXPECT_EQ(audit_log().back().tool, "backup_import");
  EXPECT_EQ(audit_log().back().outcome, "ok");
}

TEST_F(BackupTest, RotationLocksTheVaultAndRefreshesAnExistingStash) {
  unlock_new_vault();
  keystores_.secret_service->put("vantrel-passphrase/tester", std::string(kPassphrase));
  ipc::method::RotatePassphrase m;
  m.role = CallerRole::Cli;
  auto empty = call(m);
  EXPECT_EQ(error_of(empty).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(empty).message, "new passphrase must not be empty");
  EXPECT_EQ(audit_log().back().tool, "passphrase_rotate");
  EXPECT_EQ(audit_log().back().outcome, "denied");

  m.new_passphrase = secret("a brand new passphrase");
  auto ok = body_as<result::Ok>(call(m));
  EXPECT_EQ(ok.detail, "vault locked \u2014 unlock with the new passphrase");
  EXPECT_FALSE(run(state().touch_and_is_unlocked()));
  EXPECT_EQ(audit_log().back().tool, "passphrase_rotate");
  EXPECT_EQ(audit_log().back().outcome, "ok");
  EXPECT_EQ(keystores_.secret_service->get("vantrel-passphrase/tester"), "a brand new passphrase");

  // The old passphrase is tried while the vault is still locked. The second call then leaves it
  // unlocked, which the next rotation needs.
  EXPECT_FALSE(run(state().unlock(secret(kPassphrase))));
  EXPECT_TRUE(run(state().unlock(secret("a brand new passphrase"))));

  // Without a stash, none is created.
  FakeKeystores fresh;
  keystores_ = fresh;
  m.new_passphrase = secret("third");
  body_as<result::Ok>(call(m));
  EXPECT_EQ(keystores_.secret_service->size(), 0u);
  EXPECT_EQ(keystores_.files->size(), 0u);

  // The rotation just above locked the vault again, so the same request is now refused.
  auto locked = call(m);
  EXPECT_EQ(error_of(locked).code, ErrorCode::Locked);
  EXPECT_EQ(audit_log().back().outcome, "denied");
}

}  // namespace
}  // namespace tresk::daemon
