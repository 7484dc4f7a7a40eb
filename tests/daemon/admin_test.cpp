// treskd's entity, first-run, keystore stash, backup and passphrase methods
// end to end through the real binary.

#include <sys/stat.h>

#include <array>

#include <gtest/gtest.h>

#include "daemon/support.hpp"
#include "daemon/vault_daemon.hpp"
#include "tresk/base/codec.hpp"

namespace tresk::testing::e2e {
namespace {

// Just the exact value "1" opts in; an unset variable, "0" or "true" all leave the Secret Service
// test skipped.
bool secret_service_wanted() {
  const char* flag = std::getenv("TRESK_TEST_SECRET_SERVICE");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Each test gets its own `TestDaemon` and must call `start_daemon` itself before it uses the other
// helpers, which all talk to that running daemon.
class AdminE2e : public ::testing::Test {
 protected:
  // The daemon sees the session bus only when the Secret Service is wanted.
  bool start_daemon(bool with_bus) {
    TestDaemon::Options options;
    if (with_bus) {
      // If the variable is missing from the test's own environment, nothing is passed on and the
      // daemon gets no address from here.
      if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) options.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    } else {
      // The address names a socket under the test root that nothing here creates, so the daemon
      // can't reach a real session bus and the passphrase ends up in the file store, reported as
      // "file_vault".
      options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (d_.root() / "no-bus").string();
    }
    return d_.start({}, options);
  }
  void TearDown() override {
    // A test may have stopped the daemon itself, so only a running one is stopped here. A nonzero
    // exit fails the test and prints the daemon's log.
    if (d_.running()) {
      EXPECT_EQ(d_.stop(), 0) << d_.log();
    }
  }

  // Creates the vault with `kPassphrase`; the chosen method decides whether and where the daemon
  // stashes that passphrase, which the reply names in `unlock_outcome`.
  Reply first_run(ipc::WizardUnlockMethod how) {
    method::FirstRunCommit m;
    m.passphrase = base::SecretString(kPassphrase);
    m.unlock_method = how;
    m.role = CallerRole::Cli;
    return d_.call(std::move(m));
  }
  // The request carries no passphrase, so when it unlocks the vault the passphrase can only have
  // come from the daemon's stash.
  Reply auto_restash() {
    method::TryAutoRestash m;
    m.unlock_method = ipc::WizardUnlockMethod::Keystore;
    m.role = CallerRole::Cli;
    return d_.call(std::move(m));
  }
  bool unlocked() {
    auto s = d_.call(method::Status{});
    // A call that fails counts as locked here, the same as a daemon that answers with a locked
    // vault.
    return s && std::get<result::Status>(*s).unlocked;
  }
  void add(std::string name, std::string_view value) {
    method::Add a;
    a.name = std::move(name);
    a.value_b64 = base::SecretString(base::base64_encode(value));
    auto reply = d_.call(std::move(a));
    // A fatal assertion leaves just this helper, not the test that called it, so the test runs on
    // after a failed add.
    ASSERT_TRUE(reply) << reply.error().message();
  }

  TestDaemon d_;
};

TEST_F(AdminE2e, FirstRunStashesInTheFileStoreAndUnlocksAfterARestart) {
  ASSERT_TRUE(start_daemon(false)) << d_.log();
  method::Capabilities caps;
  caps.role = CallerRole::Ui;
  // Before the first run there is no vault, and with the bus address pointing nowhere the system
  // keystore is reported as unusable.
  auto before = ok_as<result::Capabilities>(d_.call(caps));
  EXPECT_FALSE(before.vault_present);
  EXPECT_FALSE(before.os_keystore_usable);
  caps.role = CallerRole::Mcp;
  // The request differs from the one above in its role alone, so the refusal can only be due to
  // the role.
  EXPECT_EQ(code_of(d_.call(caps)), ErrorCode::Forbidden);

  auto out = ok_as<result::FirstRunResult>(first_run(ipc::WizardUnlockMethod::Keystore));
  EXPECT_TRUE(out.vault_initialized);
  EXPECT_EQ(out.unlock_outcome, "file_vault");
  const auto item = d_.home() / ".tresk" / "keystore" / "vantrel-passphrase" / "tresk-e2e";
  struct stat st {};
  ASSERT_EQ(::stat(item.c_str(), &st), 0) << item;
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The restart discards what the daemon held in memory. It must come back locked, and then unlock
  // from the file on disk alone.
  EXPECT_EQ(d_.stop(), 0);
  ASSERT_TRUE(start_daemon(false)) << d_.log();
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(ok_as<result::RestashResult>(auto_restash()).unlock_outcome, "file_vault");
  EXPECT_TRUE(unlocked());
  // The choice called `Keystore` in the request is stored as "keychain". The search includes the
  // space after the colon, so a change in how the JSON is laid out breaks this line too.
  EXPECT_NE(read_text(d_.state_dir() / "install.json").find("\"unlock_mode\": \"keychain\""), std::string::npos);
  method::UnlockMethodStatus status;
  status.role = CallerRole::Cli;
  auto reported = ok_as<result::UnlockMethodStatus>(d_.call(status));
  EXPECT_EQ(reported.configured_mode, "keychain");
  EXPECT_EQ(reported.keystore_entry_present, true);
}

TEST_F(AdminE2e, FirstRunStashesInTheSecretService) {
  if (!secret_service_wanted()) GTEST_SKIP() << "set TRESK_TEST_SECRET_SERVICE=1 with a running Secret Service";
  ASSERT_TRUE(start_daemon(true)) << d_.log();
  // The passphrase is stashed under the biometric choice but fetched below through `auto_restash`,
  // which asks for the keystore one; both must end at the Secret Service.
  auto out = ok_as<result::FirstRunResult>(first_run(ipc::WizardUnlockMethod::Biometric));
  EXPECT_EQ(out.unlock_outcome, "secret_service");
  EXPECT_EQ(d_.stop(), 0);
  ASSERT_TRUE(start_daemon(true)) << d_.log();
  EXPECT_EQ(ok_as<result::RestashResult>(auto_restash()).unlock_outcome, "secret_service");
  EXPECT_TRUE(unlocked());
}

TEST_F(AdminE2e, EntitiesAreCreatedRenamedMergedAndDeleted) {
  ASSERT_TRUE(start_daemon(false)) << d_.log();
  ok_as<result::FirstRunResult>(first_run(ipc::WizardUnlockMethod::Interactive));
  add("token", "t");
  auto party = [&](std::string name) {
    method::PartyCreate c;
    c.draft.name = std::move(name);
    c.role = CallerRole::Cli;
    return ok_as<result::Party>(d_.call(std::move(c))).party;
  };
  auto acme = party("Acme");
  // The secret is linked to the duplicate and never directly to "Acme", so if it later shows up
  // under "Acme", the merge must have moved the link.
  auto dup = party("Acme Dup");
  method::SecretSetInventory link;
  link.name = "token";
  link.patch.add_party_links.push_back(proto::SecretPartyLink{.party_id = dup.id});
  link.role = CallerRole::Cli;
  ASSERT_TRUE(d_.call(link));

  method::PartyUpdate rename;
  rename.id = acme.id;
  rename.patch.name = "Acme Corp";
  rename.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Party>(d_.call(rename)).party.name, "Acme Corp");
  rename.role = CallerRole::Mcp;
  EXPECT_EQ(code_of(d_.call(rename)), ErrorCode::Forbidden);

  // Without `apply` the merge just returns its plan, which the Mcp role may ask for. Setting
  // `apply` makes the same request a change, and then that role is refused while Cli succeeds.
  method::EntityMerge merge;
  merge.kind = proto::EntityKind::Party;
  merge.survivor_id = acme.id;
  merge.absorbed_ids = {dup.id};
  merge.role = CallerRole::Mcp;
  EXPECT_EQ(ok_as<result::MergePlan>(d_.call(merge)).plan.affected_secrets, std::vector<std::string>{"token"});
  merge.apply = true;
  EXPECT_EQ(code_of(d_.call(merge)), ErrorCode::Forbidden);
  merge.role = CallerRole::Cli;
  ok_as<result::MergePlan>(d_.call(merge));

  method::SpaceCreate space;
  space.draft.name = "Client";
  // The space takes its members from the party it is anchored to; no secret is ever added to it
  // directly.
  space.draft.anchor = proto::PartyAnchor{acme.id};
  space.role = CallerRole::Cli;
  auto made = ok_as<result::Space>(d_.call(space)).space;
  method::SpaceList spaces;
  spaces.role = CallerRole::Mcp;
  auto listed = ok_as<result::SpaceViews>(d_.call(spaces)).spaces;
  ASSERT_EQ(listed.size(), 1u);
  // The relinked secret follows the survivor.
  EXPECT_EQ(listed[0].members, std::vector<std::string>{"token"});

  method::SpaceDelete drop;
  drop.id = made.id;
  drop.role = CallerRole::Cli;
  EXPECT_TRUE(d_.call(drop));
  method::PartyDelete gone;
  gone.id = acme.id;
  gone.role = CallerRole::Ui;
  EXPECT_TRUE(d_.call(gone));
  method::PartyList parties;
  parties.role = CallerRole::Cli;
  // The list is empty because the merge absorbed the duplicate and the delete removed the
  // survivor.
  EXPECT_TRUE(ok_as<result::Parties>(d_.call(parties)).parties.empty());
}

TEST_F(AdminE2e, BackupRoundTripAndPassphraseRotation) {
  ASSERT_TRUE(start_daemon(false)) << d_.log();
  ok_as<result::FirstRunResult>(first_run(ipc::WizardUnlockMethod::Keystore));
  add("a", "one");
  add("b", "two");
  const std::string dest = (d_.root() / "backup.json").string();
  method::BackupExport out;
  out.dest = dest;
  out.backup_passphrase = base::SecretString(std::string_view("backup pass"));
  out.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Ok>(d_.call(out)).detail, dest);
  EXPECT_EQ(code_of(d_.call(out)), ErrorCode::BadRequest);  // exists, no force
  // With `force` set, the existing file is no longer a reason to refuse, which leaves the empty
  // passphrase as the cause of the next error.
  out.force = true;
  out.backup_passphrase = base::SecretString(std::string_view(""));
  EXPECT_EQ(code_of(d_.call(out)), ErrorCode::BadRequest);  // empty passphrase
  // The passphrase is still empty, yet the answer changes from BadRequest to Forbidden: the role
  // is checked first.
  out.role = CallerRole::Mcp;
  EXPECT_EQ(code_of(d_.call(out)), ErrorCode::Forbidden);

  // The counts stand for added, overwritten and skipped. Both secrets in the backup, "a" and "b",
  // still exist in the vault, so "skip" gives 0, 0, 2 and "overwrite" gives 0, 2, 0.
  const std::pair<const char*, std::array<std::uint32_t, 3>> policies[] = {{"skip", {0, 0, 2}},
                                                                           {"overwrite", {0, 2, 0}}};
  for (const auto& [policy, counts] : policies) {
    method::BackupImport in;
    in.src = dest;
    in.backup_passphrase = base::SecretString(std::string_view("backup pass"));
    in.on_conflict = policy;
    in.role = CallerRole::Cli;
    auto report = ok_as<result::BackupImportReport>(d_.call(in));
    EXPECT_EQ((std::array<std::uint32_t, 3>{report.added, report.overwritten, report.skipped}), counts) << policy;
  }
  method::BackupImport failing;
  failing.src = dest;
  failing.backup_passphrase = base::SecretString(std::string_view("backup pass"));
  failing.on_conflict = "fail";
  failing.role = CallerRole::Cli;
  EXPECT_EQ(code_of(d_.call(failing)), ErrorCode::Internal);
  // Policy names are case-sensitive, and the error repeats the value as it was given.
  failing.on_conflict = "Skip";
  auto refused = d_.call(failing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("on_conflict must be fail|skip|overwrite, got 'Skip'"), std::string::npos);

  method::RotatePassphrase rotate;
  rotate.new_passphrase = base::SecretString(std::string_view("new passphrase"));
  rotate.role = CallerRole::Cli;
  ok_as<result::Ok>(d_.call(rotate));
  // Rotation leaves the vault locked, so the attempt with the old passphrase below is a real
  // unlock attempt.
  EXPECT_FALSE(unlocked());
  method::Unlock old;
  old.passphrase = base::SecretString(kPassphrase);
  EXPECT_EQ(code_of(d_.call(old)), ErrorCode::BadPassphrase);
  // The stash follows the rotation, so the keystore unlock still works.
  EXPECT_EQ(ok_as<result::RestashResult>(auto_restash()).unlock_outcome, "file_vault");
  EXPECT_TRUE(unlocked());
}

}  // namespace
}  // namespace tresk::testing::e2e
