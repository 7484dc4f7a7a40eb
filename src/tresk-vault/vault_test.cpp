/*
 * Checks the vault against real files in a temporary directory: creation, opening, saving,
 * passphrase change and the refusal of damaged input. Tests make a vault, change it through its
 * methods or change its file through load() and store() or slurp() and spit(), then reopen it or
 * compare memory with disk. ScopedFault makes one file-system step fail for as long as it is in
 * scope, which shows what a broken save leaves behind. RotationTest builds on the same fixture and
 * starts from a file with several sorts of sealed item, so a key change can be followed through
 * them.
 */
#include "tresk/vault/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "tresk/crypto/vault.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "test_support.hpp"

namespace tresk::vault {
namespace {

using namespace testing;
namespace fs_testing = base::fs::testing;

constexpr std::string_view kPass = "correct horse battery staple";

class VaultTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "home" / ".tresk" / "vault.tresk"; }

  Vault make() {
    auto v = Vault::init(path(), pw(kPass));
    if (!v) ADD_FAILURE() << v.error().message();
    return std::move(*v);
  }

  // Hands back the result unchecked, so a test can look at either the vault or the error. It reads
  // whatever the last save, store() or spit() left at the path.
  std::expected<Vault, VaultError> reopen(std::string_view passphrase = kPass) {
    return Vault::open(path(), pw(passphrase));
  }

  // Files in the vault's directory other than the vault and its writer lock
  // (leftover temporaries).
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
      const std::string name = e.path().filename().string();
      if (name != path().filename() && name != path().filename().string() + ".lock") out.push_back(name);
    }
    return out;
  }

  // A member and not a local, so the cheap derivation is in force before SetUp runs and lasts for
  // the whole test.
  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
};

TEST_F(VaultTest, InitWritesAPrivateFileInAPrivateDirectory) {
  // With a umask of 022, default modes would come out as 0644 for the file and 0755 for the
  // directory, so 0600 and 0700 below have to come from modes the vault asks for itself. The mask
  // belongs to the whole process, which is why the old one is put back.
  const mode_t old = ::umask(022);
  Vault v = make();
  ::umask(old);
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_TRUE(base::is_uuid_v4(v.device_id()));
  EXPECT_EQ(v.kdf_params(), crypto::testing::kCheapKdfParams);

  const std::string text = slurp(path());
  // Pins the layout as well as the values: two-space indent, the tag first, then the version and
  // the device id.
  EXPECT_TRUE(text.starts_with("{\n  \"magic\": \"vantrel-vault\",\n  \"version\": 4,\n  \"device_id\": \"")) << text;
  EXPECT_EQ(text.back(), '}');
  const VaultFile file = load(path());
  ASSERT_TRUE(file.kek_check);
  EXPECT_EQ(file.kek_check->size(), 72u);
  EXPECT_EQ(file.kdf_salt.size(), 16u);
  EXPECT_TRUE(file.records.empty());
  EXPECT_EQ(file.device_id, v.device_id());
  EXPECT_TRUE(strays().empty());
}

// The directory removed under an open vault (with the daemon's state in it)
// is made again, private, by the next save; a file that cannot be made for
// another reason is the save's error and nothing is created.
TEST_F(VaultTest, ASaveMakesTheVaultsDirectoryAgainWhenItWasRemoved) {
  Vault v = make();
  ASSERT_TRUE(v.add("a", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("1")));
  // Takes the vault file away with its directory, so the next add has to write both secrets again
  // and not just the new one.
  std::filesystem::remove_all(path().parent_path());
  const mode_t old = ::umask(022);
  auto saved = v.add("b", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("2"));
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(load(path()).records, v.records());
  // One more save, to show that the vault goes on working in the directory it has just made.
  ASSERT_TRUE(v.add("c", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("3")));
  EXPECT_EQ(load(path()).records, v.records());

  // A file where the directory should be.
  std::filesystem::remove_all(path().parent_path());
  { std::ofstream(path().parent_path()) << "not a directory"; }
  auto refused = v.persist();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), VaultError::Kind::Io);
  // What stands in the way is left there: the failed save must not remove it to make room.
  EXPECT_TRUE(std::filesystem::is_regular_file(path().parent_path()));
}

// The vault keeps its directory open between saves, but a save still goes to
// the directory its path names: one moved away keeps what it held, and one
// put in its place (empty) receives the file.
TEST_F(VaultTest, ASaveFollowsThePathWhenTheDirectoryWasMovedOrReplaced) {
  Vault v = make();
  ASSERT_TRUE(v.add("a", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("1")));
  const std::filesystem::path dir = path().parent_path();
  const std::filesystem::path aside = dir_.path() / "aside";

  // The directory the vault has been saving to now goes by another name. Writing there would put b
  // in aside, so the test compares the text in aside before and after the save.
  std::filesystem::rename(dir, aside);
  const std::string kept = slurp(aside / "vault.tresk");
  ASSERT_TRUE(v.add("b", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("2")));
  EXPECT_EQ(load(path()).records, v.records());
  EXPECT_EQ(slurp(aside / "vault.tresk"), kept);

  std::filesystem::remove_all(aside);
  std::filesystem::rename(dir, aside);
  // Differs from the first round in that the path exists again but names another directory.
  // Noticing a missing path is not enough here; the vault has to see that the directory was
  // exchanged.
  ASSERT_TRUE(base::fs::ensure_private_dir(dir));
  ASSERT_TRUE(v.add("c", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("3")));
  EXPECT_EQ(load(path()).records, v.records());
  EXPECT_EQ(load(path()).records.size(), 3u);
  // The moved directory was left with a and b, while the new one received the whole list of three
  // from memory.
  EXPECT_EQ(load(aside / "vault.tresk").records.size(), 2u);
  // And the saves after that go on in the new one.
  ASSERT_TRUE(v.add("d", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("4")));
  EXPECT_EQ(load(path()).records, v.records());
  EXPECT_TRUE(strays().empty());
}

TEST_F(VaultTest, InitUsesTheProductionParametersOutsideTests) {
  // Without the cheap-KDF seam a vault gets 256 MiB, 3 passes, 4 lanes.
  EXPECT_EQ(crypto::kdf::kVaultParams, (KdfParams{262144, 3, 4}));
}

TEST_F(VaultTest, InitRefusesAnythingAlreadyAtThePath) {
  std::filesystem::create_directories(path().parent_path());
  // An empty file is no vault, yet it is refused with the same message: what counts is that
  // something is at the path, not whether it would open. The file must also stay empty.
  spit(path(), "");
  auto over_file = Vault::init(path(), pw(kPass));
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().message(), "io error: vault already exists at " + path().string());
  EXPECT_EQ(over_file.error().io_code(), std::errc::file_exists);
  EXPECT_EQ(slurp(path()), "");

  std::filesystem::remove(path());
  // A directory at the path is reported as an existing vault too, not as some other input or
  // output error.
  std::filesystem::create_directory(path());
  auto over_dir = Vault::init(path(), pw(kPass));
  ASSERT_FALSE(over_dir);
  EXPECT_EQ(over_dir.error().message(), "io error: vault already exists at " + path().string());
}

TEST_F(VaultTest, OpenSaveReopenKeepsEverything) {
  // The vault made here is gone at the end of the statement; its device id is kept to compare with
  // what the file gives back.
  const std::string device = make().device_id();
  add_secrets(path(), kPass, {secret_body("db", "hunter2"), secret_body("api", "k")});

  auto v = reopen();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->device_id(), device);
  ASSERT_EQ(v->records().size(), 2u);
  const VaultFile before = load(path());
  ASSERT_TRUE(v->persist());
  const VaultFile after = load(path());
  EXPECT_EQ(after, before);  // nothing is re-sealed by a save

  auto again = reopen();
  ASSERT_TRUE(again);
  auto found = again->find_live_body("api");
  ASSERT_TRUE(found) << found.error().message();
  // first is the position in records(): api was added after db, so it is 1.
  EXPECT_EQ(found->first, 1u);
  EXPECT_EQ(base::as_view(found->second.value), "k");
}

TEST_F(VaultTest, SavedTextIsWhatTheFileRecordWrites) {
  // Every optional part of the document absent, then present.
  std::optional<Vault> v(make());
  // Parses the file and writes the parsed form again; equal text means the round trip is exact to
  // the byte. An ASSERT inside a lambda returns from the lambda alone, so a failed check is
  // reported and the test goes on.
  const auto check = [&] {
    const std::string text = slurp(path());
    auto file = read_vault_file(text);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(write_vault_file(*file), text);
  };
  check();
  ASSERT_TRUE(v->add("a \"quoted\"\n name", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("1")));
  ASSERT_TRUE(v->add("b", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("2")));
  check();
  ASSERT_TRUE(v->set_sync_config("repo", crypto::AeadKey::generate(), std::nullopt));
  proto::PartyDraft party;
  party.name = "Acme";
  ASSERT_TRUE(v->create_party(party));
  proto::SpaceDraft space;
  space.name = "Work";
  ASSERT_TRUE(v->create_space(space));
  check();
  // Guards the check before it, which would pass just as well if the optional parts had been left
  // out of the file.
  EXPECT_NE(slurp(path()).find("\"entities\""), std::string::npos);
  EXPECT_NE(slurp(path()).find("\"sync_config\""), std::string::npos);
}

// Envelopes too short to hold a nonce and a tag (a damaged file) are kept and
// written back exactly, by the first save and by the ones after it.
TEST_F(VaultTest, EnvelopesTooShortToOpenAreWrittenBackAsTheyWere) {
  std::optional<Vault> v(make());
  ASSERT_TRUE(v->add("a", SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("1")));
  // Closes the vault before its file is edited from outside.
  v.reset();
  VaultFile file = load(path());
  // The lengths also differ in their base64 form: 0 bytes give an empty string, 10 give 16
  // characters ending in two padding signs, and 30 give 40 characters without padding.
  for (const std::size_t size : {0, 10, 30}) {
    VaultRecord r = file.records.front();
    // A copy of the good record under a new id, so that the length of its body is what sets it
    // apart.
    r.id = base::new_uuid_v4();
    r.sealed_body.resize(size);
    file.records.push_back(std::move(r));
  }
  const std::string text = write_vault_file(file);
  ASSERT_TRUE(base::fs::write_file_atomic(path(), text));
  auto reopened = reopen();
  // Opening succeeds because the passphrase is tested against the key check and the bodies stay
  // sealed; the short ones are not looked into.
  ASSERT_TRUE(reopened) << reopened.error().message();
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(reopened->persist());
    EXPECT_EQ(slurp(path()), text) << "save " << save;
  }
}

// A save writes again only the envelopes that changed and reuses the text of
// the others; the file must still hold exactly the vault's envelopes, in
// order, in the writer's own form, after every kind of change.
TEST_F(VaultTest, EverySaveWritesExactlyTheEnvelopesInMemory) {
  std::optional<Vault> v(make());
  // Compares the parsed file with memory, then writes the parsed file again and compares the text.
  // The first part finds a stale or misplaced envelope; the second finds text that parses to the
  // right values but is not laid out as the writer does it.
  const auto check = [&](std::string_view step) {
    SCOPED_TRACE(step);
    const std::string text = slurp(path());
    auto file = read_vault_file(text);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->records, v->records());
    EXPECT_EQ(file->parties, v->parties());
    EXPECT_EQ(file->entities, v->entities());
    EXPECT_EQ(write_vault_file(*file), text);
  };
  const auto add = [&](std::string_view name, std::string_view value) {
    return v->add(name, SecretKind::ApiKey, std::nullopt, std::nullopt, bytes(value));
  };
  // The head of the file (salt, key check) changes while the list of
  // secrets stays as it was.
  ASSERT_TRUE(v->persist());
  ASSERT_TRUE(v->rotate_passphrase(pw("first change")));
  check("passphrase rotated before any secret");
  // check() would accept a file whose salt and key check do not belong together, since it does not
  // derive a key. Opening with the new passphrase shows that they do.
  EXPECT_TRUE(Vault::open(path(), pw("first change"), VaultAccess::ReadOnly));

  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(add(name, name));
  check("adds");
  ASSERT_TRUE(add("f \"quoted\"\n", "f"));
  check("an add after cached saves");
  ASSERT_TRUE(v->update("b", bytes("b2")));
  check("a value changed");
  ASSERT_TRUE(v->set_field("c", "user", FieldKind::Text, std::nullopt, bytes("bob")));
  ASSERT_TRUE(v->set_field("c", "pin", FieldKind::Password, std::nullopt, bytes("1234")));
  ASSERT_TRUE(v->edit_field("c", "user", "login", std::nullopt, std::nullopt, false));
  check("a field renamed");
  const std::vector<std::string> order{"pin", "login"};
  ASSERT_TRUE(v->reorder_fields("c", order));
  check("fields reordered");
  ASSERT_TRUE(v->soft_delete("b", 7));
  // b is the second of six, so c, d, e and f each move down one place. Text kept by position and
  // not moved along would be written for the wrong record.
  ASSERT_TRUE(v->purge("b"));
  check("a record removed from the middle");
  // The purge freed the name, so this add succeeds. Nothing kept for the former b may answer for
  // the new one.
  ASSERT_TRUE(add("b", "again"));
  check("a name used again");

  proto::PartyDraft party;
  party.name = "Acme";
  auto acme = v->create_party(party);
  ASSERT_TRUE(acme);
  party.name = "Globex";
  ASSERT_TRUE(v->create_party(party));
  check("parties");
  // Globex moves from place 1 to place 0, the same shift as for the secrets but at the front of
  // the list.
  ASSERT_TRUE(v->delete_party(acme->id));
  check("the first party deleted");

  // Every envelope re-wrapped under a new key while the bodies stay.
  ASSERT_TRUE(v->rotate_passphrase(pw("another passphrase")));
  check("passphrase rotated");
  ASSERT_TRUE(add("g", "g"));
  check("an add after the rotation");

  // A second Vault over the same file starts with no texts of its own.
  v.reset();
  auto reopened = Vault::open(path(), pw("another passphrase"));
  ASSERT_TRUE(reopened) << reopened.error().message();
  // The lambdas hold a reference to the optional v, so putting the new vault into it lets add and
  // check go on unchanged.
  v.emplace(std::move(*reopened));
  const std::string before = slurp(path());
  ASSERT_TRUE(v->persist());
  EXPECT_EQ(slurp(path()), before);
  ASSERT_TRUE(add("h", "h"));
  check("reopened");

  // Warmed at unlock, as the daemon opens it: the names and texts it starts
  // with answer as the ones learnt on the way do.
  v.reset();
  reopened = Vault::open(path(), pw("another passphrase"));
  ASSERT_TRUE(reopened) << reopened.error().message();
  v.emplace(std::move(*reopened));
  v->warm();
  const std::string warmed = slurp(path());
  ASSERT_TRUE(v->persist());
  EXPECT_EQ(slurp(path()), warmed);
  EXPECT_EQ(add("h", "again").error().kind(), VaultError::Kind::AlreadyExists);
  ASSERT_TRUE(add("i", "i"));
  check("warmed");
  ASSERT_TRUE(v->update("h", bytes("h2")));
  check("a value changed after warming");
  // The checks so far compared envelopes without opening them, so the run ends with the values. b
  // has to give the value of its second record, and h the one set after warming.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"a", "a"}, {"b", "again"}, {"f \"quoted\"\n", "f"}, {"h", "h2"}, {"i", "i"}}) {
    auto got = v->get_value(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(base::as_view(*got), value);
  }
}

// The names and texts a vault keeps between calls must answer as a vault
// that has just read the file: after each change, and after saves that
// failed (the file stays as it was; the memory as each operation says).
TEST_F(VaultTest, KeptNamesAndTextsAnswerAsAFreshReadAfterEveryChange) {
  std::optional<Vault> v(make());
  // check() reads this through a reference, so it must name the passphrase the file has at that
  // moment. It is changed after the successful rotation and not after the failed one.
  std::string pass(kPass);
  // Some of these do not exist at first, such as copy and x, so names that should not be found are
  // compared at each step as well.
  const std::vector<std::string> names{"a", "b", "c", "d", "e", "copy", "x"};
  // The file holds the memory in the writer's form, and every name is found
  // where a vault reading the file afresh finds it.
  const auto check = [&](std::string_view step) {
    SCOPED_TRACE(step);
    const std::string text = slurp(path());
    auto file = read_vault_file(text);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->records, v->records());
    EXPECT_EQ(write_vault_file(*file), text);
    auto cold = Vault::open(path(), pw(pass), VaultAccess::ReadOnly);
    ASSERT_TRUE(cold) << cold.error().message();
    for (const std::string& name : names) {
      auto kept = v->find_named(name);
      auto fresh = cold->find_named(name);
      // A name that is not there is a success holding an empty optional, not an error. The assert
      // therefore holds for it, and the next line compares hits and misses alike.
      ASSERT_TRUE(kept && fresh) << name;
      EXPECT_EQ(*kept, *fresh) << name;
    }
  };
  const auto add = [&](std::string_view name, std::string_view value) {
    return v->add(name, SecretKind::ApiKey, std::nullopt, std::nullopt, bytes(value));
  };
  using fs_testing::Step;

  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(add(name, name));
  v->warm();
  check("adds, warmed");
  ASSERT_TRUE(v->duplicate("b", "copy"));
  check("duplicated");
  ASSERT_TRUE(v->soft_delete("c", 7));
  check("trashed in the middle");
  // A secret in the trash still holds its name. If the add went through, the restore below would
  // bring back a second c.
  EXPECT_EQ(add("c", "c2").error().kind(), VaultError::Kind::AlreadyExists);
  ASSERT_TRUE(v->restore("c"));
  check("restored");
  ASSERT_TRUE(v->merge_field("d", std::nullopt, "a", "from_d", FieldKind::Password, std::nullopt, true));
  check("a field merged and its source trashed");
  ASSERT_TRUE(v->purge("d"));
  check("the trashed source purged");
  ASSERT_TRUE(v->update("a", bytes("a2")));
  ASSERT_TRUE(v->history_restore("a", 0));
  check("a former value restored");

  // Received from another device: replaced in place, then a new record.
  const std::string b_id = v->records()[1].id;
  auto body = v->read_body_for_sync(b_id);
  ASSERT_TRUE(body) << body.error().message();
  // A sync body can change the name of an existing record. The lookup must then forget b and find
  // x in the same place.
  body->name = "x";
  ASSERT_TRUE(v->apply_remote_body(b_id, *body));
  check("renamed by sync");
  body->name = "b";
  // The same body under a new id is a new record, so b is found again, now at the end of the list.
  ASSERT_TRUE(v->apply_remote_body(base::new_uuid_v4(), *body));
  check("appended by sync");

  // Failed saves. An add stays in memory and reaches the file with the next
  // save; a received body and a merge are taken back.
  std::string before = slurp(path());
  {
    fs_testing::ScopedFault fault(Step::write, ENOSPC);
    EXPECT_FALSE(add("d", "d-new"));
  }
  EXPECT_EQ(slurp(path()), before);
  // The file does not have d yet, but memory holds it in the last place and the lookup finds it
  // there. check() has to wait until persist() has brought the two together.
  EXPECT_EQ(v->find_named("d")->value().first, v->records().size() - 1);
  ASSERT_TRUE(v->persist());
  check("a failed add, saved later");

  before = slurp(path());
  const std::vector<VaultRecord> records_before = v->records();
  // The name e is already in use, so a call that was not fully undone would change where the
  // lookup finds it, and check() would notice.
  body->name = "e";
  {
    // Failing at the rename means the new text has been written to a temporary file by then and
    // just not put in place. The three calls below cover an appended body, a replaced one and a
    // merge.
    fs_testing::ScopedFault fault(Step::rename, ENOSPC);
    EXPECT_FALSE(v->apply_remote_body(base::new_uuid_v4(), *body));
    EXPECT_FALSE(v->apply_remote_body(v->records()[0].id, *body));
    EXPECT_FALSE(v->merge_field("e", std::nullopt, "a", "from_e", FieldKind::Password, std::nullopt, true));
  }
  EXPECT_EQ(slurp(path()), before);
  EXPECT_EQ(v->records(), records_before);
  check("failed received bodies and merge taken back");
  // Memory is back to its former state, so saving it must give the former bytes. Text left over
  // from the failed saves would show here.
  ASSERT_TRUE(v->persist());
  EXPECT_EQ(slurp(path()), before);

  // A key change re-wraps every envelope; a failed one puts the old back.
  {
    fs_testing::ScopedFault fault(Step::fsync, EIO);
    EXPECT_FALSE(v->rotate_passphrase(pw("other")));
  }
  // pass is still the old passphrase, so the fresh vault inside check() also shows that the file
  // goes on opening with it.
  check("a failed rotation");
  ASSERT_TRUE(v->rotate_passphrase(pw("other")));
  pass = "other";
  check("rotated");
  ASSERT_TRUE(add("e2", "e2"));
  check("an add after the rotation");
}

TEST_F(VaultTest, WrongPassphraseIsRefusedWhateverTheFileHolds) {
  make();
  auto empty = reopen("wrong");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid passphrase or corrupted vault");
  EXPECT_EQ(empty.error().code(), "invalid_passphrase_or_corrupt");

  // An older file without kek_check that holds only parties.
  VaultFile file = load(path());
  // Derived for this file, so that what is sealed with it below opens in a vault unlocked with
  // kPass.
  const crypto::AeadKey kek = kek_of(file, kPass);
  proto::Party party;
  party.id = base::new_uuid_v4();
  party.name = "Acme";
  party.created_at = "t";
  file.parties.push_back(*seal_value(kek, party.id, party));
  // With the key check gone and no secrets in the file, the sealed party is what a passphrase can
  // be tested against. A vault that looked at secrets alone would accept the wrong one here.
  file.kek_check.reset();
  store(path(), file);
  auto parties_only = reopen("wrong");
  ASSERT_FALSE(parties_only);
  EXPECT_EQ(parties_only.error().kind(), VaultError::Kind::InvalidPassphrase);
  EXPECT_TRUE(reopen());

  // Damaged key material reads the same as a wrong passphrase.
  file = load(path());
  // A wrapped key made under an unrelated random key. The right passphrase cannot open it, just as
  // a wrong one cannot open a good check, so the two cases give the same error.
  file.kek_check = crypto::vault::generate_wrapped_dek(crypto::AeadKey::generate()).wrapped;
  store(path(), file);
  auto damaged = reopen();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), VaultError::Kind::InvalidPassphrase);
}

TEST_F(VaultTest, OlderFilesOpenAndAreWrittenBackAsVersionFour) {
  make();
  add_secrets(path(), kPass, {secret_body("db", "v")});
  VaultFile file = load(path());
  file.magic.reset();
  file.device_id.reset();
  file.kek_check.reset();
  file.version = 1;
  store(path(), file);

  auto wrong = reopen("wrong");  // checked against the first secret record
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), VaultError::Kind::InvalidPassphrase);

  auto a = reopen();
  auto b = reopen();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->device_id(), b->device_id());  // made afresh until saved
  // a is the one that saves, so its made-up id is the one the file must return from now on; the id
  // b made is lost.
  ASSERT_TRUE(a->persist());
  const VaultFile saved = load(path());
  EXPECT_EQ(saved.magic, "vantrel-vault");
  EXPECT_EQ(saved.version, 4u);
  EXPECT_EQ(saved.device_id, a->device_id());
  ASSERT_TRUE(saved.kek_check);
  EXPECT_FALSE(saved.sync_config);
  // An empty list of parties is left out of the text and not written as an empty array.
  EXPECT_EQ(slurp(path()).find("\"parties\""), std::string::npos);
  EXPECT_FALSE(reopen("wrong"));
  EXPECT_EQ(reopen()->device_id(), a->device_id());

  // Nothing sealed at all: any passphrase opens it, as there is nothing to check.
  file.records.clear();
  // file is still the version 1 form without a key check. A current file refuses a wrong
  // passphrase even with no secrets in it, because the check is there to test.
  store(path(), file);
  EXPECT_TRUE(reopen("anything"));
}

// Each case edits the text of a freshly made file.
struct BadFile {
  const char* what;
  std::function<std::string(std::string)> edit;
  std::string error;  // the full message, or its start when `prefix`
  bool prefix = false;
};

// Changes the first match. It aborts when there is none, because an edit that did nothing would
// hand the good file to a case that expects an error.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) std::abort();
  return text.replace(at, from.size(), to);
}

// Cuts from the key to the first closing brace after it, which ends the object as long as the
// parameters hold no nested one.
std::string set_params(std::string text, std::string_view params) {
  const auto start = text.find("\"kdf_params\": {");
  const auto end = text.find('}', start);
  return text.replace(start, end + 1 - start, std::string("\"kdf_params\": ") + std::string(params));
}

TEST_F(VaultTest, BadFilesGiveTheirErrorBeforeAnyDerivation) {
  make();
  const std::string good = slurp(path());
  // Built from the stored salt, because replace() needs the exact text and the salt belongs to the
  // file just made.
  const std::string salt_line = "\"kdf_salt\": \"" + base::base64_encode(load(path()).kdf_salt) + "\"";
  // Parameters that would take minutes and gigabytes if they reached Argon2.
  const auto costly = [](std::string t) {
    // The three numbers pass their own range checks, but 4194304 times 64 is 268435456, far above
    // the accepted product of 4194304. A case wrapped in this, such as version 5, must still
    // report its own error, which shows that the error comes before the cost check and the
    // derivation.
    return set_params(std::move(t), R"({"m_cost": 4194304, "t_cost": 64, "p_cost": 64})");
  };
  // Limits are tried one step outside the range: 4194305 for m_cost, 0 for t_cost, 65 for p_cost.
  // The case that Argon2 itself refuses passes those checks with m_cost 8 and 2 lanes, but the
  // algorithm needs 8 KiB for each lane, 16 in all.
  const std::vector<BadFile> cases = {
      {"empty file", [](std::string) { return std::string(); }, "serialization error: EOF while parsing", true},
      {"not json", [](std::string) { return std::string("vault"); }, "serialization error: ", true},
      {"truncated", [](std::string t) { return t.substr(0, t.size() / 2); }, "serialization error: ", true},
      {"trailing data", [](std::string t) { return t + "{}"; }, "serialization error: trailing characters", true},
      {"other magic",
       [&](std::string t) { return costly(replace(std::move(t), "\"vantrel-vault\"", "\"other-vault\"")); },
       "not a Vantrel vault (unexpected magic tag: \"other-vault\")"},
      {"magic with a quote",
       [&](std::string t) { return costly(replace(std::move(t), "\"vantrel-vault\"", R"("a\"b")")); },
       "not a Vantrel vault (unexpected magic tag: \"a\\\"b\")"},
      {"version 5", [&](std::string t) { return costly(replace(std::move(t), "\"version\": 4", "\"version\": 5")); },
       "unsupported vault version: 5"},
      {"version 0", [&](std::string t) { return costly(replace(std::move(t), "\"version\": 4", "\"version\": 0")); },
       "unsupported vault version: 0"},
      {"no version", [](std::string t) { return replace(std::move(t), "\"version\": 4,", ""); },
       "serialization error: missing field `version`", true},
      {"version too wide",
       [](std::string t) { return replace(std::move(t), "\"version\": 4", "\"version\": 4294967296"); },
       "serialization error: invalid value", true},
      {"salt of 15 bytes",
       [&](std::string t) {
         // One byte under the 16 of a good salt; the next case is one over, so the length has to
         // match exactly.
         return costly(replace(std::move(t), salt_line, "\"kdf_salt\": \"" + base::base64_encode(Bytes(15, 1)) + "\""));
       },
       "serialization error: bad salt length"},
      {"salt of 17 bytes",
       [&](std::string t) {
         // The 16 bytes of a good salt encode to 24 characters ending in two padding signs, and
         // those are what the case after this one strips.
         return costly(replace(std::move(t), salt_line, "\"kdf_salt\": \"" + base::base64_encode(Bytes(17, 1)) + "\""));
       },
       "serialization error: bad salt length"},
      {"salt without padding", [&](std::string t) { return replace(std::move(t), "==\"", "\""); },
       "serialization error: invalid base64", true},
      {"m_cost too big", [](std::string t) { return set_params(t, R"({"m_cost": 4194305, "t_cost": 1, "p_cost": 1})"); },
       "crypto error: invalid kdf parameters: m_cost out of range"},
      {"t_cost zero", [](std::string t) { return set_params(t, R"({"m_cost": 8, "t_cost": 0, "p_cost": 1})"); },
       "crypto error: invalid kdf parameters: t_cost out of range"},
      {"p_cost too big", [](std::string t) { return set_params(t, R"({"m_cost": 4194304, "t_cost": 64, "p_cost": 65})"); },
       "crypto error: invalid kdf parameters: p_cost out of range"},
      {"argon2 refuses", [](std::string t) { return set_params(t, R"({"m_cost": 8, "t_cost": 1, "p_cost": 2})"); },
       "crypto error: invalid kdf parameters: argon2 rejected parameters"},
      {"in range but too costly", costly,
       "crypto error: invalid kdf parameters: cost above the accepted maximum (m_cost at most 1048576 KiB, m_cost "
       "\u00d7 t_cost at most 4194304)"},
      {"records missing", [](std::string t) { return replace(std::move(t), "\"records\": []", "\"records_\": []"); },
       "serialization error: missing field `records`", true},
      {"records not a list", [](std::string t) { return replace(std::move(t), "\"records\": []", "\"records\": {}"); },
       "serialization error: invalid type", true},
      {"record with a broken wrapped key",
       [](std::string t) {
         // Four characters are a whole base64 group, so the length is right and the characters are
         // what gets refused.
         return replace(std::move(t), "\"records\": []",
                        R"("records": [{"id": "x", "wrapped_dek": "@@@@", "sealed_body": "AA=="}])");
       },
       "serialization error: invalid base64", true},
  };
  for (const auto& c : cases) {
    spit(path(), c.edit(good));
    auto v = reopen();
    ASSERT_FALSE(v) << c.what;
    if (c.prefix) {
      EXPECT_TRUE(v.error().message().starts_with(c.error)) << c.what << ": " << v.error().message();
    } else {
      EXPECT_EQ(v.error().message(), c.error) << c.what;
    }
  }

  // Accepted forms of the tag.
  spit(path(), replace(good, "\"vantrel-vault\"", "\"\""));
  EXPECT_TRUE(reopen());
  spit(path(), replace(good, "\"magic\": \"vantrel-vault\",", ""));
  EXPECT_TRUE(reopen());
  // An older version number is accepted even when the rest of the file has the current form.
  spit(path(), replace(good, "\"version\": 4", "\"version\": 2"));
  EXPECT_TRUE(reopen());
}

TEST_F(VaultTest, UnreadableFileIsAnIoError) {
  auto missing = reopen();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "io error: No such file or directory");
  // Makes the vault's own path a directory, so the path is found and it is the reading that fails.
  std::filesystem::create_directories(path());
  auto dir = reopen();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), VaultError::Kind::Io);
}

TEST_F(VaultTest, TamperedRecordsFailWhenOpenedNotAtUnlock) {
  make();
  add_secrets(path(), kPass, {secret_body("a", "1"), secret_body("b", "2")});
  const VaultFile good = load(path());

  std::vector<std::pair<const char*, VaultFile>> cases;
  VaultFile swapped_bodies = good;
  std::swap(swapped_bodies.records[0].sealed_body, swapped_bodies.records[1].sealed_body);
  // The wrapped key moves along with the body, so the pair still fits together and just the record
  // id is different. That it no longer opens shows that the envelope is bound to the id of its
  // record.
  std::swap(swapped_bodies.records[0].wrapped_dek, swapped_bodies.records[1].wrapped_dek);
  cases.push_back({"bodies swapped between records", swapped_bodies});
  VaultFile swapped_ids = good;
  std::swap(swapped_ids.records[0].id, swapped_ids.records[1].id);
  cases.push_back({"ids swapped", swapped_ids});
  VaultFile flipped = good;
  flipped.records[0].sealed_body[10] ^= 0x80;
  cases.push_back({"ciphertext bit", flipped});
  VaultFile nonce = good;
  nonce.records[0].sealed_body[0] ^= 0x01;
  cases.push_back({"nonce bit", nonce});
  VaultFile tag = good;
  tag.records[0].sealed_body.back() ^= 0x01;
  cases.push_back({"tag bit", tag});
  VaultFile short_body = good;
  // Too short for a nonce and a tag, yet it must give the same message as an envelope that fails
  // to decrypt.
  short_body.records[0].sealed_body.resize(20);
  cases.push_back({"truncated body", short_body});

  for (auto& [what, file] : cases) {
    store(path(), file);
    auto v = reopen();
    ASSERT_TRUE(v) << what << ": " << v.error().message();  // bodies stay sealed at unlock
    // Four of the cases damage the first record, which is a, and still the search for b fails.
    // Names lie inside the sealed bodies, so the search opens the records in order and stops with
    // an error at one that does not open.
    auto found = v->find_live_body("b");
    ASSERT_FALSE(found) << what;
    EXPECT_EQ(found.error().message(), "crypto error: aead decryption failed") << what;
  }
}

TEST_F(VaultTest, AFailedSaveLeavesThePreviousFileWhole) {
  make();
  add_secrets(path(), kPass, {secret_body("a", "1")});
  const std::string before = slurp(path());
  auto v = reopen();
  ASSERT_TRUE(v);
  // A save that would change the file: the record layer re-seals "a".
  auto found = v->find_live_body("a");
  ASSERT_TRUE(found);

  using fs_testing::Step;
  // These six steps end with the rename, which puts the new text in place, so a failure at one of
  // them must leave the old file as it was. The flush of the directory comes later and is tried
  // separately below.
  for (Step step : {Step::open, Step::chmod, Step::write, Step::fsync, Step::close, Step::rename}) {
    {
      fs_testing::ScopedFault fault(step, ENOSPC);
      auto meta = v->reseal_with(found->first, found->second, SecretKind::Token, {});
      ASSERT_FALSE(meta) << static_cast<int>(step);
      EXPECT_EQ(meta.error().message(), "io error: No space left on device");
    }
    EXPECT_EQ(slurp(path()), before) << static_cast<int>(step);
    // The temporary file has to be cleaned up whichever step failed.
    EXPECT_TRUE(strays().empty()) << static_cast<int>(step);
    auto still = reopen();
    ASSERT_TRUE(still);
    // Read from the file, the secret is still an ApiKey, although v has held it as a Token since
    // the first round.
    EXPECT_EQ(still->find_live_body("a")->second.kind, SecretKind::ApiKey);
  }
  // The change stayed in memory; the next save writes it.
  EXPECT_EQ(v->find_live_body("a")->second.kind, SecretKind::Token);
  ASSERT_TRUE(v->persist());
  EXPECT_EQ(reopen()->find_live_body("a")->second.kind, SecretKind::Token);

  // A failed flush of the directory comes after the rename: the save happened.
  {
    fs_testing::ScopedFault fault(Step::dirsync, EIO);
    auto meta = v->reseal_with(found->first, found->second, SecretKind::Cert, {});
    ASSERT_TRUE(meta) << meta.error().message();
  }
  EXPECT_EQ(reopen()->find_live_body("a")->second.kind, SecretKind::Cert);
}

TEST_F(VaultTest, InitThatCannotSaveLeavesNothing) {
  fs_testing::ScopedFault fault(fs_testing::Step::fsync, EIO);
  auto v = Vault::init(path(), pw(kPass));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "io error: Input/output error");
  // A file left behind would make the next init refuse the path as already taken.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// A vault with a secret, a party, a project and a sync key.
class RotationTest : public VaultTest {
 protected:
  // Fills the file directly: the sealed items are made with the key derived from kPass and stored
  // while no vault is open. expect_all_open() looks for the same names and values, so the two have
  // to be changed together.
  void SetUp() override {
    make();
    add_secrets(path(), kPass, {secret_body("db", "hunter2")});
    VaultFile file = load(path());
    const crypto::AeadKey kek = kek_of(file, kPass);
    proto::Party party;
    party.id = base::new_uuid_v4();
    party.name = "Acme";
    party.created_at = "t";
    file.parties.push_back(*seal_value(kek, party.id, party));
    proto::Project project;
    project.id = base::new_uuid_v4();
    project.name = "Web";
    project.slug = "web";
    project.created_at = "t";
    file.entities.push_back(*seal_value(kek, project.id, VaultEntityBody::of(project)));
    // The length has to be 32: SyncKeyErrors shows that a key of 31 bytes is refused when it is
    // read back.
    sync_key_ = Bytes(32, 0x5a);
    // The epoch of 3 at the end is there so that the rotation test can see it carried over
    // unchanged.
    file.sync_config = SyncConfig{"repo", std::nullopt, "t", crypto::vault::seal_sync_kek(kek, sync_key_),
                                  std::nullopt, 3};
    store(path(), file);
  }

  // Opens the secret, the party, the project and the sync key with the key v holds now. Called
  // both on a vault that has just rotated and on one read from the file, it shows that memory and
  // disk moved to the new key together.
  void expect_all_open(const Vault& v) {
    auto body = v.find_live_body("db");
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(base::as_view(body->second.value), "hunter2");
    auto party = open_party(v.kek(), v.parties().at(0));
    ASSERT_TRUE(party) << party.error().message();
    EXPECT_EQ(party->name, "Acme");
    auto entity = open_entity(v.kek(), v.entities().at(0));
    ASSERT_TRUE(entity) << entity.error().message();
    EXPECT_EQ(entity->project->name, "Web");
    auto sync = v.sync_kek();
    ASSERT_TRUE(sync) << sync.error().message();
    // An unpaired vault answers with a success that holds nothing, so the inner value needs a test
    // of its own before it is used.
    ASSERT_TRUE(*sync);
    EXPECT_TRUE(std::ranges::equal((*sync)->bytes(), sync_key_));
  }

  Bytes sync_key_;
};

TEST_F(RotationTest, NewPassphraseOpensEverythingAndTheOldOneNoLonger) {
  auto v = reopen();
  ASSERT_TRUE(v);
  const VaultFile before = load(path());
  ASSERT_TRUE(v->rotate_passphrase(pw("new passphrase")));
  expect_all_open(*v);

  const VaultFile after = load(path());
  // The cost parameters stay the same and the salt is new, so the new key does not rest on the
  // passphrase alone being different.
  EXPECT_NE(after.kdf_salt, before.kdf_salt);
  EXPECT_EQ(after.kdf_params, before.kdf_params);
  EXPECT_NE(after.kek_check, before.kek_check);
  // A body is sealed under its record's own key, and that key is wrapped under the one derived
  // from the passphrase. Rotation wraps the record key again, so wrapped_dek changes while the
  // body can stay.
  EXPECT_NE(after.records[0].wrapped_dek, before.records[0].wrapped_dek);
  EXPECT_EQ(after.records[0].sealed_body, before.records[0].sealed_body);  // bodies are never re-sealed
  EXPECT_EQ(after.records[0].id, before.records[0].id);
  EXPECT_EQ(after.sync_config->sync_epoch, 3u);

  auto old = reopen();
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind(), VaultError::Kind::InvalidPassphrase);
  auto fresh = reopen("new passphrase");
  ASSERT_TRUE(fresh) << fresh.error().message();
  expect_all_open(*fresh);
}

TEST_F(RotationTest, AFailedRotationKeepsTheOldPassphraseEverywhere) {
  auto v = reopen();
  ASSERT_TRUE(v);
  const std::string before = slurp(path());
  {
    fs_testing::ScopedFault fault(fs_testing::Step::rename, EACCES);
    auto r = v->rotate_passphrase(pw("new passphrase"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "io error: Permission denied");
  }
  EXPECT_EQ(slurp(path()), before);
  expect_all_open(*v);  // memory still on the old key
  // This save is where a half-undone rotation would show: a new salt or newly wrapped keys left in
  // memory would reach the file now and lock out the old passphrase.
  ASSERT_TRUE(v->persist());
  EXPECT_TRUE(reopen());
  EXPECT_FALSE(reopen("new passphrase"));
}

TEST_F(RotationTest, ARecordThatDoesNotUnwrapStopsTheRotation) {
  VaultFile file = load(path());
  // Unlocking does not notice this, because the key check settles the passphrase. The rotation
  // does, as it has to unwrap the project's key before it can wrap it again.
  file.entities[0].wrapped_dek[5] ^= 1;
  store(path(), file);
  auto v = reopen();
  ASSERT_TRUE(v);
  const std::string before = slurp(path());
  auto r = v->rotate_passphrase(pw("new passphrase"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "crypto error: aead decryption failed");
  EXPECT_EQ(slurp(path()), before);
  // Nothing was wrong with db itself. That it still opens shows it was not left wrapped under the
  // new key when the rotation stopped.
  EXPECT_TRUE(v->find_live_body("db"));
}

TEST_F(RotationTest, SyncKeyErrors) {
  VaultFile file = load(path());
  const crypto::AeadKey kek = kek_of(file, kPass);
  // Wrapped under the right key, so it opens without error and the length test afterwards is what
  // refuses it.
  file.sync_config->sync_kek_wrapped = crypto::vault::seal_sync_kek(kek, Bytes(31, 1));
  store(path(), file);
  auto short_key = reopen()->sync_kek();
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().message(), "serialization error: wrapped sync KEK has wrong length");

  // The same 31-byte key with its envelope changed no longer opens, so this error takes the place
  // of the one about the length.
  file.sync_config->sync_kek_wrapped[0] ^= 1;
  store(path(), file);
  auto v = reopen();
  auto garbled = v->sync_kek();
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind(), VaultError::Kind::InvalidPassphrase);
  // Rotation has to open the sync key with the old key before it can wrap it under the new one, so
  // it stops with the same error.
  auto r = v->rotate_passphrase(pw("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), VaultError::Kind::InvalidPassphrase);

  // Without a pairing there is no key to open: the call succeeds with an empty result, which
  // callers must tell apart from an error.
  file.sync_config.reset();
  store(path(), file);
  auto unpaired = reopen()->sync_kek();
  ASSERT_TRUE(unpaired);
  EXPECT_FALSE(*unpaired);
}

}  // namespace
}  // namespace tresk::vault
