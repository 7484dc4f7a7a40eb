/*
 * Takes a vault through a backup file: export from the fixture's vault, import into a second one,
 * then comparison of the decrypted bodies or of the target file's bytes. Several tests rewrite the
 * backup in between, so that a header field or a record no longer fits. Where saved state matters,
 * the target is reopened before it is checked, so that the result comes from disk and not from
 * memory. Other tests pin down order: which checks precede key derivation, and how much of the
 * target has changed when an import stops.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entity_test_support.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/vault/backup.hpp"

namespace tresk::vault {
namespace {

using testing::bytes;
using testing::pw;
using testing::secret_body;
using testing::slurp;
using testing::spit;
using testing::VaultFixture;

// Protects the backup file only; the vaults are opened with testing::kPassphrase.
constexpr std::string_view kBackupPass = "backup pass";

// A secret that uses every part of a body an import could lose.
VaultSecretBody rich_body() {
  // AddedSecretsComeBackWhole compares this entire body with the restored one. A field left at its
  // default here would compare equal even if the import dropped it, so a new body field needs a
  // distinct value in this function.
  VaultSecretBody b = secret_body("API", "sk-live-1");
  b.kind = SecretKind::Login;
  b.scope = "prod";
  b.purpose = "payments";
  b.tags = {"billing", "critical"};
  b.notes = "rotate quarterly";
  b.env = SecretEnv::Prod;
  b.rotation_interval_days = 90;
  b.rotation_last_rotated_at = "2026-01-02T03:04:05Z";
  b.never_reveal = true;
  b.approval = ApprovalMode::Never;
  b.allowed_paths = {"/srv/app"};
  b.inventory.provider = "stripe";
  b.inventory.project_ids = {"p-1"};
  b.fields.push_back(SecretField{"username", FieldKind::Text, "User", 0, bytes("ops")});
  b.fields.push_back(SecretField{
      "otp", FieldKind::Totp, std::nullopt, 1,
      bytes("otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30")});
  b.expires_at = "2027-01-01T00:00:00Z";
  b.pinned = true;
  b.history.push_back(HistoryEntry{"2026-01-01T00:00:00Z", bytes("sk-live-0")});
  return b;
}

class BackupTest : public VaultFixture {
 protected:
  // Neither "out" nor "nested" is created here, so an export to this path also depends on
  // export_backup making the parent directories.
  BackupTest() : backup_(dir() / "out" / "nested" / "vault.tresk-backup") {}

  // A second, empty vault to import into.
  Vault& target() {
    // Made on first use and kept, so a test that only exports has no second vault file in its
    // directory.
    if (!target_) {
      auto made = Vault::init(dir() / "target.tresk", pw(testing::kPassphrase));
      // A reference must be returned, so there is no way to carry on without a vault, and a fatal
      // gtest assertion works only in a void function.
      if (!made) std::abort();
      target_.emplace(std::move(*made));
    }
    return *target_;
  }
  Vault& reopen_target() {
    // The vault in memory is dropped first, so whatever is checked afterwards was read back from
    // the file.
    target_.reset();
    target_.emplace(*Vault::open(dir() / "target.tresk", pw(testing::kPassphrase)));
    return *target_;
  }
  std::string target_text() {
    // Makes sure the target exists, so that there is a file to read even before the first import.
    target();
    return slurp(dir() / "target.tresk");
  }

  // The name is part of the sealed body, so finding a secret means opening records one after
  // another. Records that do not open are passed over, and trashed ones can match too. Without a
  // match the test is marked failed but goes on with an empty body.
  VaultSecretBody target_body(std::string_view name) {
    for (const VaultRecord& r : target().records()) {
      auto b = open_body(target().kek(), r);
      if (b && b->name == name) return std::move(*b);
    }
    ADD_FAILURE() << "no secret " << name;
    return {};
  }

  // Two live secrets and one in the trash, which is why the tests expect counts of two. The order
  // matters as well: API is record 0 and PLAIN record 1, both in the vault and in the backup. A
  // failed assertion ends this helper only, not the test that called it.
  void export_standard() {
    put_secret(rich_body());
    put_secret(secret_body("PLAIN", "plain-value"));
    VaultSecretBody trashed = secret_body("TRASHED", "gone");
    trashed.deleted_at = "2026-02-01T00:00:00Z";
    put_secret(std::move(trashed));
    auto exported = export_backup(vault(), backup_, pw(kBackupPass));
    ASSERT_TRUE(exported) << exported.error().message();
  }

  // Rewrites the backup file through its record type.
  void edit_backup(const std::function<void(BackupFile&)>& edit) {
    // Editing the parsed form keeps the file well formed, so an import gets past parsing and
    // reaches the check that the test is after.
    auto file = read_backup_file(slurp(backup_));
    ASSERT_TRUE(file);
    edit(*file);
    spit(backup_, write_backup_file(*file));
  }

  // The arguments are evaluated before the call, so the target vault is created even when the
  // import is then refused.
  std::expected<ImportReport, VaultError> import(ConflictPolicy policy, std::string_view pass = kBackupPass) {
    return import_backup(target(), backup_, pw(pass), policy);
  }

  std::filesystem::path backup_;
  // Empty until target() is first called.
  std::optional<Vault> target_;
};

TEST_F(BackupTest, ExportWritesTheLiveSecretsOnly) {
  export_standard();
  EXPECT_EQ(testing::mode_of(backup_), 0600u);
  const std::string text = slurp(backup_);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"version\": 1,\n  \"kind\": \"vantrel-backup\""), std::string::npos);
  auto file = read_backup_file(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kdf_params, crypto::kdf::backup_params());
  EXPECT_EQ(file->kdf_salt.size(), 16u);
  // Three secrets were put in; the trashed one is skipped by the export.
  ASSERT_EQ(file->records.size(), 2u);
  EXPECT_EQ(file->records[0].id, vault().records()[0].id);  // ids kept, keys not
  // Export opens each body with the vault's key and seals it again under the backup's key, so the
  // wrapped keys must differ although the id is the same.
  EXPECT_NE(file->records[0].wrapped_dek, vault().records()[0].wrapped_dek);
  EXPECT_EQ(text.find("sk-live"), std::string::npos);
}

TEST_F(BackupTest, AddedSecretsComeBackWhole) {
  export_standard();
  auto report = import(ConflictPolicy::Skip);
  ASSERT_TRUE(report) << report.error().message();
  // The counts are added, overwritten and skipped, in that order.
  EXPECT_EQ(*report, (ImportReport{2, 0, 0}));

  reopen_target();
  VaultSecretBody restored = target_body("API");
  EXPECT_EQ(restored.device_id, target().device_id());
  VaultSecretBody expected = rich_body();
  // The importing vault sets these two itself, so they are taken from the result; all the rest
  // must equal what was exported.
  expected.updated_at = restored.updated_at;
  expected.device_id = restored.device_id;
  EXPECT_EQ(restored, expected);  // fields, TOTP seed, tags, notes, inventory, policy, history
  EXPECT_EQ(target_body("PLAIN").value, bytes("plain-value"));
  // add_restored_secret draws a new UUID and does not reuse the id in the backup.
  EXPECT_NE(target().records()[0].id, vault().records()[0].id);  // a new secret of this vault
  EXPECT_EQ(target().list_metadata(false).size(), 2u);
  EXPECT_TRUE(target().list_metadata(true).empty());  // the trash was not backed up

  // Every policy adds the same whole bodies into a vault without namesakes.
  for (ConflictPolicy policy : {ConflictPolicy::Overwrite, ConflictPolicy::Fail}) {
    // One file per policy, so that each run starts without API and PLAIN; a shared vault would
    // clash on the second round.
    const auto path = dir() / ("fresh-" + std::string(base::json::enum_name(policy)) + ".tresk");
    auto fresh = Vault::init(path, pw(testing::kPassphrase));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*import_backup(*fresh, backup_, pw(kBackupPass), policy), (ImportReport{2, 0, 0}));
    auto reopened = Vault::open(path, pw(testing::kPassphrase));
    ASSERT_TRUE(reopened);
    auto approval = reopened->get_approval("API");
    ASSERT_TRUE(approval);
    EXPECT_EQ(*approval, ApprovalMode::Never);  // not loosened to always
    auto otp = reopened->get_field_with_kind("API", "otp");
    ASSERT_TRUE(otp) << otp.error().message();
    EXPECT_EQ(otp->second, FieldKind::Totp);
    EXPECT_EQ(reopened->describe("API")->tags, (std::vector<std::string>{"billing", "critical"}));
  }

  // Importing again skips both and writes nothing.
  const std::string before = target_text();
  // Both names are live in the target since the first import, so neither is added.
  EXPECT_EQ(*import(ConflictPolicy::Skip), (ImportReport{0, 0, 2}));
  EXPECT_EQ(target_text(), before);
}

TEST_F(BackupTest, OverwriteReplacesOnlyValueKindScopeAndPurpose) {
  export_standard();
  // The target's values differ from the backup's both in what an overwrite takes and in what it
  // must leave, so a mix-up in either direction shows.
  ASSERT_TRUE(target().add("API", SecretKind::Token, "staging", std::nullopt, bytes("old-value")));
  ASSERT_TRUE(target().update_metadata("API", {"mine"}, {}, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(target().set_approval("API", ApprovalMode::Ask));
  ASSERT_TRUE(target().add("PLAIN", SecretKind::Password, "scoped", "has purpose", bytes("p")));

  auto report = import(ConflictPolicy::Overwrite);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (ImportReport{0, 2, 0}));

  reopen_target();
  VaultSecretBody api = target_body("API");
  EXPECT_EQ(api.value, bytes("sk-live-1"));
  EXPECT_EQ(api.kind, SecretKind::Login);
  EXPECT_EQ(api.scope, "prod");
  EXPECT_EQ(api.purpose, "payments");
  EXPECT_EQ(api.tags, std::vector<std::string>{"mine"});  // its own keys stay
  EXPECT_EQ(api.approval, ApprovalMode::Ask);
  EXPECT_TRUE(api.fields.empty());
  // The one entry is the target's own former value; the "sk-live-0" from the backup's history is
  // not merged in.
  ASSERT_EQ(api.history.size(), 1u);
  EXPECT_EQ(api.history[0].value, bytes("old-value"));
  // merge_backup passes a change for scope and purpose even when the backup has none, so "scoped"
  // and "has purpose" are cleared and not kept.
  VaultSecretBody plain = target_body("PLAIN");
  EXPECT_EQ(plain.scope, std::nullopt);  // absent in the backup clears
  EXPECT_EQ(plain.purpose, std::nullopt);
}

TEST_F(BackupTest, FailRefusesBeforeAnythingChanges) {
  export_standard();
  ASSERT_TRUE(target().add("PLAIN", SecretKind::Password, std::nullopt, std::nullopt, bytes("mine")));
  const std::string before = target_text();
  // Under Fail, merge_backup compares all names with the live ones before its first add. Checking
  // one at a time would have saved API before reaching PLAIN.
  auto report = import(ConflictPolicy::Fail);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "secret already exists: PLAIN");
  EXPECT_EQ(target_text(), before);  // API, listed first, was not added either
  EXPECT_EQ(reopen_target().list_metadata(false).size(), 1u);
}

TEST_F(BackupTest, TrashedNamesakeStopsTheImportPartWay) {
  export_standard();
  ASSERT_TRUE(target().add("PLAIN", SecretKind::Password, std::nullopt, std::nullopt, bytes("mine")));
  // A trashed name is not in merge_backup's set of live names, so neither policy sees a conflict
  // up front; the clash surfaces only when add_restored_secret looks the name up.
  ASSERT_TRUE(target().soft_delete("PLAIN", 30));
  // The order of the policies matters. Skip adds API, then stops at the trashed PLAIN; Fail then
  // finds that API live and refuses in its check up front, hence the different message.
  for (ConflictPolicy policy : {ConflictPolicy::Skip, ConflictPolicy::Fail}) {
    auto report = import(policy);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
              policy == ConflictPolicy::Skip ? "secret already exists: PLAIN (soft-deleted — use restore or purge first)"
                                             : "secret already exists: API");
  }
  reopen_target();
  EXPECT_EQ(target().list_metadata(false).size(), 1u);  // API, added and saved before PLAIN failed
  EXPECT_EQ(target_body("API").approval, ApprovalMode::Never);
}

TEST_F(BackupTest, SameNameTwiceInABackup) {
  export_standard();
  // The copy is an exact one and decrypts like the first. The set of live names is built before
  // the loop and does not grow, so the second API is not skipped but goes to add_restored_secret,
  // which refuses it. By then API and PLAIN are saved, hence the two secrets below.
  edit_backup([](BackupFile& f) { f.records.push_back(f.records[0]); });
  auto report = import(ConflictPolicy::Skip);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "secret already exists: API");
  EXPECT_EQ(reopen_target().list_metadata(false).size(), 2u);
}

TEST_F(BackupTest, WrongPassphraseOrTamperedRecordChangesNothing) {
  export_standard();
  const std::string before = target_text();
  auto wrong = import(ConflictPolicy::Overwrite, "not the pass");
  ASSERT_FALSE(wrong);
  // A failed decryption looks the same for a wrong passphrase and for altered bytes, so
  // open_backup reports both with this one message.
  EXPECT_EQ(wrong.error().message(), "invalid passphrase or corrupted vault");

  const std::string original = slurp(backup_);
  // Three kinds of damage: an id that no longer belongs to its sealed data, a single flipped bit,
  // and two bodies exchanged. The first two leave record 0 intact, so they also show that
  // open_backup opens all records before merge_backup adds one.
  const std::vector<std::function<void(BackupFile&)>> tampers{
      [](BackupFile& f) { f.records[1].id = base::new_uuid_v4(); },
      [](BackupFile& f) { f.records[1].sealed_body[30] ^= 1; },
      [](BackupFile& f) { f.records[0].wrapped_dek[40] ^= 1; },
      [](BackupFile& f) { std::swap(f.records[0].sealed_body, f.records[1].sealed_body); },
  };
  for (const auto& tamper : tampers) {
    // Starts again from the untouched backup, so that only one change is in play at a time.
    spit(backup_, original);
    edit_backup(tamper);
    auto report = import(ConflictPolicy::Skip);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "invalid passphrase or corrupted vault");
  }
  EXPECT_EQ(target_text(), before);
  EXPECT_TRUE(target().list_metadata(false).empty());
}

// The cases follow the order of the checks in open_backup: version, kind, salt length, then the
// KDF parameters. Moving a check changes which error is reported.
TEST_F(BackupTest, HeaderIsCheckedBeforeAnyKeyIsDerived) {
  export_standard();
  const std::string original = slurp(backup_);
  struct Case {
    std::function<void(BackupFile&)> edit;
    std::string error;
  };
  // The three parameters are m_cost, t_cost and p_cost. The range cases sit right at the edge:
  // 4194305 fails where 4194304 passes on to the next check, and 65 fails where 64 does. {8, 1, 2}
  // is within each range, but Argon2 needs 8 KiB per lane, so 16 for two. {262144, 64, 4} stays
  // under the memory cap of 1048576, yet 262144 × 64 = 16777216 is above 4194304.
  const std::vector<Case> cases{
      {[](BackupFile& f) { f.version = 2; }, "unsupported vault version: 2"},
      {[](BackupFile& f) { f.kind = "other"; }, "serialization error: expected kind 'vantrel-backup', found 'other'"},
      {[](BackupFile& f) {
         // Wrong in two ways at once, a 15-byte salt and zero parameters, to show that the salt
         // length is checked first.
         f.kdf_salt.resize(15);
         f.kdf_params = {0, 0, 0};
       },
       "serialization error: bad salt length"},
      {[](BackupFile& f) { f.kdf_params = {0, 0, 0}; }, "crypto error: invalid kdf parameters: m_cost out of range"},
      // Deriving with any of these would take gigabytes or hours: the check
      // must come first for this test to finish at all.
      {[](BackupFile& f) { f.kdf_params = {4194305, 1, 1}; },
       "crypto error: invalid kdf parameters: m_cost out of range"},
      {[](BackupFile& f) { f.kdf_params = {4194304, 65, 1}; },
       "crypto error: invalid kdf parameters: t_cost out of range"},
      {[](BackupFile& f) { f.kdf_params = {4194304, 64, 0}; },
       "crypto error: invalid kdf parameters: p_cost out of range"},
      {[](BackupFile& f) { f.kdf_params = {4194304, 64, 65}; },
       "crypto error: invalid kdf parameters: p_cost out of range"},
      {[](BackupFile& f) { f.kdf_params = {8, 1, 2}; },
       "crypto error: invalid kdf parameters: argon2 rejected parameters"},
      {[](BackupFile& f) { f.kdf_params = {262144, 64, 4}; },
       "crypto error: invalid kdf parameters: cost above the accepted maximum (m_cost at most 1048576 KiB, m_cost "
       "\u00d7 t_cost at most 4194304)"},
  };
  for (const Case& c : cases) {
    spit(backup_, original);
    edit_backup(c.edit);
    auto report = import(ConflictPolicy::Skip);
    ASSERT_FALSE(report) << c.error;
    EXPECT_EQ(report.error().message(), c.error);
  }

  // One byte after the closing brace is enough to make the whole text invalid.
  spit(backup_, original + "x");
  EXPECT_EQ(import(ConflictPolicy::Skip).error().kind(), VaultError::Kind::Serialization);
  std::filesystem::remove(backup_);
  EXPECT_EQ(import(ConflictPolicy::Skip).error().kind(), VaultError::Kind::Io);
  // Not a regular file: refused at once, a FIFO without a writer not waited on.
  ASSERT_EQ(::mkfifo(backup_.c_str(), 0600), 0);
  // O_NONBLOCK lets the open return without a writer, and the file type is then checked before the
  // first read.
  auto fifo = import(ConflictPolicy::Skip);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "io error: backup " + backup_.string() + " is not a regular file");
  // A read from this device never reaches an end, so without the type check the text would grow
  // without bound.
  auto device = import_backup(target(), "/dev/zero", pw(kBackupPass), ConflictPolicy::Skip);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind(), VaultError::Kind::Io);
  EXPECT_TRUE(target().list_metadata(false).empty());
}

TEST_F(BackupTest, EmptyVaultRoundTrip) {
  // With no records the import decrypts nothing; it ends after the header checks and the key
  // derivation. All three policies can share one target because none of them changes it.
  ASSERT_TRUE(export_backup(vault(), backup_, pw(kBackupPass)));
  EXPECT_NE(slurp(backup_).find("\"records\": []"), std::string::npos);
  for (ConflictPolicy policy : {ConflictPolicy::Skip, ConflictPolicy::Overwrite, ConflictPolicy::Fail}) {
    EXPECT_EQ(*import(policy), (ImportReport{0, 0, 0}));
  }
}

TEST_F(BackupTest, ExportReplacesAFileAndAFailedExportLeavesItAlone) {
  // The old content is not a backup at all: export replaces the file without reading it.
  spit(dir() / "existing", "old");
  const std::filesystem::path path = dir() / "existing";
  put_secret(secret_body("ONE", "1"));
  ASSERT_TRUE(export_backup(vault(), path, pw(kBackupPass)));
  const std::string first = slurp(path);
  EXPECT_NE(first, "old");

  put_secret(secret_body("TWO", "2"));
  {
    // The fault lasts until the end of this block; the later export must be able to write again.
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::write);
    auto failed = export_backup(vault(), path, pw(kBackupPass));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), VaultError::Kind::Io);
  }
  // Must stay free of calls to target(), whose vault file would add to the directory entries
  // counted next.
  EXPECT_EQ(slurp(path), first);
  // The backup, the vault and the vault's writer lock: no temporary left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), std::filesystem::directory_iterator()), 3);
  {
    // The file is whole once renamed; a directory that will not flush is
    // not worth failing the backup over.
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::dirsync);
    // The error says that the file was already replaced, and export_backup_with treats that as
    // success.
    EXPECT_TRUE(export_backup(vault(), path, pw(kBackupPass)));
  }
  // The first export held one record, so two show that the new file really took its place.
  EXPECT_EQ(read_backup_file(slurp(path))->records.size(), 2u);
}

TEST_F(BackupTest, AVaultRecordThatDoesNotOpenFailsTheExport) {
  put_unreadable("records");
  auto exported = export_backup(vault(), backup_, pw(kBackupPass));
  ASSERT_FALSE(exported);
  // Export passes the error on as it is; only open_backup turns a crypto error into the passphrase
  // message.
  EXPECT_EQ(exported.error().message(), "crypto error: aead decryption failed");
  // All records are sealed before a directory or file is created, so a failure here leaves nothing
  // behind.
  EXPECT_FALSE(std::filesystem::exists(backup_));
}

}  // namespace
}  // namespace tresk::vault
