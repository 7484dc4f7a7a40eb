// One writer per vault file: the lock between processes (real ones, forked),
// the sharing inside one process, the refusal to save over a file that
// changed on disk, init without replacing, and the checks that keep a
// damaged or unreadable file from being written or opened.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tresk/base/testing/child_process.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {
namespace {

using namespace testing;

constexpr std::string_view kPass = "correct horse battery staple";

using base::testing::exit_code;
using base::testing::Signal;
using base::testing::spawn;

// Gives each test a new vault in its own temporary directory. Opening it for writing takes the
// writer lock until that Vault is destroyed, so how long a vault variable lives is part of what
// these tests check.
class VaultWriterTest : public ::testing::Test {
 protected:
  // The vault that init returns is a temporary and is gone when this statement ends, so no writer
  // is left when the test body starts.
  void SetUp() override { ASSERT_TRUE(Vault::init(path_, pw(kPass))); }

  std::expected<Vault, VaultError> open(VaultAccess access = VaultAccess::ReadWrite) {
    return Vault::open(path_, pw(kPass), access);
  }
  // The open vault as a value that can be let go of.
  std::optional<Vault> held() {
    auto v = open();
    if (!v) {
      ADD_FAILURE() << v.error().message();
      return std::nullopt;
    }
    return std::move(*v);
  }
  static std::expected<void, VaultError> add(Vault& v, std::string_view name) {
    return v.add(name, SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("v"));
  }
  // Reads the names back from the file, in record order. It opens read-only, so it works while a
  // test still holds a writer.
  std::vector<std::string> names() {
    auto v = open(VaultAccess::ReadOnly);
    if (!v) ADD_FAILURE() << v.error().message();
    std::vector<std::string> out;
    if (v) {
      for (const SecretMeta& m : v->list_metadata(false)) out.push_back(m.name);
    }
    return out;
  }

  crypto::testing::ScopedCheapKdf cheap_;
  TempDir dir_;
  // Initialised from dir_, so it has to be declared after it.
  std::filesystem::path path_ = dir_.path() / "vault.tresk";
};

TEST_F(VaultWriterTest, AnotherProcessHoldingTheVaultIsNamedAndItsChangeIsKept) {
  // Created before the fork so that parent and child share them. The first tells the parent that
  // "b" is saved and the lock is held; the second lets the child finish.
  Signal ready, done;
  const pid_t child = spawn([&] {
    auto v = open();
    if (!v || !add(*v, "b")) return 1;
    ready.send();
    // The child's vault stays open during this wait, which is what keeps the lock taken.
    done.wait();
    return 0;
  });
  ASSERT_TRUE(ready.wait());

  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "io error: vault " + path_.string() +
                                           " is open for writing by another process (pid " +
                                           std::to_string(child) + ")");
  // Init fails because the file exists, with a message of its own that does not mention the lock.
  auto again = Vault::init(path_, pw("other"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "io error: vault already exists at " + path_.string());

  // A reader needs no lock, and cannot save.
  auto reader = open(VaultAccess::ReadOnly);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->read_only());
  const std::string before = slurp(path_);
  auto save = add(*reader, "c");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message(), "io error: vault " + path_.string() + " was opened read-only");
  EXPECT_EQ(slurp(path_), before);

  done.send();
  // Waits for the child to exit, so the lock is free before the parent opens the vault again.
  ASSERT_EQ(exit_code(child), 0);
  auto v = open();
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(add(*v, "a"));
  // "b" comes first because the parent opened the file after the child had saved, and so added "a"
  // to the child's version.
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(VaultWriterTest, AVaultReplacedUnderAnOpenOneIsNeverOverwritten) {
  auto a = held();
  ASSERT_TRUE(a);
  ASSERT_TRUE(add(*a, "a"));
  const std::string with_a = slurp(path_);

  // A writer that ignores the lock (an older build, a restore by hand)
  // replaces the file: the open vault's older copy must not win.
  add_secrets(path_, kPass, {secret_body("from-outside", "x")});
  const std::string outside = slurp(path_);
  ASSERT_NE(outside, with_a);
  // An ordinary edit, a passphrase change and a bare save must all notice the foreign change and
  // leave the file as it is.
  for (auto step : std::vector<std::function<std::expected<void, VaultError>()>>{
           [&] { return add(*a, "b"); },
           [&] { return a->rotate_passphrase(pw("new passphrase")); },
           [&] { return a->persist(); },
       }) {
    auto r = step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "io error: vault file " + path_.string() + " changed on disk since it was read; open it again");
    EXPECT_EQ(slurp(path_), outside);
  }
  // The old passphrase still opens it: the rotation was undone in memory too.
  a.reset();
  auto reread = open();
  ASSERT_TRUE(reread) << reread.error().message();
  ASSERT_TRUE(add(*reread, "b"));
  // The outside change and the later addition are both there; the "b" refused earlier left no
  // second entry.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "from-outside", "b"}));
}

TEST_F(VaultWriterTest, VaultsOfOneProcessShareTheLockAndRefuseEachOthersStaleSaves) {
  auto first = held();
  ASSERT_TRUE(first);
  // Succeeds although the first is still open: the lock keeps out other processes, not a second
  // vault in this one. Both have now read the same file contents.
  auto second = held();  // as the daemon does on a re-unlock
  ASSERT_TRUE(second);

  ASSERT_TRUE(add(*first, "a"));
  // The first vault's save made the second one's copy out of date. Writing it would drop "a", so
  // the save is refused.
  auto stale = add(*second, "b");
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message().find("changed on disk since it was read"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"a"});

  // Letting go of one keeps the lock for the other.
  first.reset();
  // Exits with 1 when the open is refused. The second vault still holds the lock, and the forked
  // child must not count as part of the process that owns it.
  const pid_t child = spawn([&] { return open() ? 0 : 1; });
  EXPECT_EQ(exit_code(child), 1);
  second.reset();
  // With both vaults gone, the same attempt from a new child succeeds.
  const pid_t later = spawn([&] { return open() ? 0 : 1; });
  EXPECT_EQ(exit_code(later), 0);
}

TEST_F(VaultWriterTest, AChildOfTheHolderDoesNotInheritTheLock) {
  auto held = open();
  ASSERT_TRUE(held);
  // The exit code tells the outcomes apart: 0 if the child could open the vault, 1 if it was
  // refused with the parent's pid in the message, 2 if it was refused for another reason.
  const pid_t child = spawn([&] {
    auto v = open();
    if (v) return 0;
    const std::string expected = "pid " + std::to_string(::getppid());
    return v.error().message().find(expected) != std::string::npos ? 1 : 2;
  });
  EXPECT_EQ(exit_code(child), 1);
}

// Uses no fixture, because the fixture's SetUp would already have created the vault that the
// racers compete for.
TEST(VaultInitRace, OfConcurrentInitsExactlyOneWinsAndItsPassphraseOpens) {
  crypto::testing::ScopedCheapKdf cheap;
  TempDir dir;
  const auto path = dir.path() / "vault.tresk";
  constexpr int kRacers = 4;
  Signal start;
  std::vector<pid_t> children;
  for (int i = 0; i < kRacers; ++i) {
    children.push_back(spawn([&, i] {
      // Each child blocks here until all of them have been forked, so that their inits overlap as
      // much as possible.
      start.wait();
      auto v = Vault::init(path, pw("passphrase " + std::to_string(i)));
      if (v) return 0;
      // Losing the race must show up as an Io error (exit code 1); another kind gives 2 and fails
      // the check on the exit codes below.
      return v.error().kind() == VaultError::Kind::Io ? 1 : 2;
    }));
  }
  // One send for each waiting child.
  for (int i = 0; i < kRacers; ++i) start.send();
  std::vector<int> winners;
  for (int i = 0; i < kRacers; ++i) {
    const int rc = exit_code(children[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    if (rc == 0) winners.push_back(i);
  }
  ASSERT_EQ(winners.size(), 1u);
  for (int i = 0; i < kRacers; ++i) {
    auto v = Vault::open(path, pw("passphrase " + std::to_string(i)));
    // Only the winner's passphrase may open the file. If a loser had replaced it, that loser's
    // passphrase would work instead. Each vault closes at the end of its turn, before the next
    // open.
    EXPECT_EQ(v.has_value(), i == winners[0]) << i;
  }
}

TEST_F(VaultWriterTest, DuplicateRecordIdsAreRefusedAtOpenAndTheFileIsKept) {
  add_secrets(path_, kPass, {secret_body("a", "1"), secret_body("b", "2")});
  const VaultFile clean = load(path_);
  // The extra records are sealed with the vault's real key, so the refusal comes from the repeated
  // id and not from a failed decryption.
  const crypto::AeadKey kek = kek_of(clean, kPass);
  proto::Party party;
  party.id = base::new_uuid_v4();
  party.name = "Acme";
  party.created_at = "t";
  proto::Space space;
  space.id = base::new_uuid_v4();
  space.name = "Ops";
  space.slug = "ops";
  space.created_at = "t";

  struct Case {
    const char* what;
    std::function<void(VaultFile&)> damage;
    std::string id;
  };
  const std::vector<Case> cases{
      {"two secrets, one id",
       [&](VaultFile& f) {
         // A second body sealed under the first record's id.
         f.records.push_back(*seal_body(kek, f.records[0].id, secret_body("a", "other")));
       },
       clean.records[0].id},
      {"a copied secret envelope", [&](VaultFile& f) { f.records.push_back(f.records[1]); }, clean.records[1].id},
      {"two parties, one id",
       [&](VaultFile& f) {
         // Sealing the same value twice under one id puts two entries with that id in the party
         // list.
         f.parties.push_back(*seal_value(kek, party.id, party));
         f.parties.push_back(*seal_value(kek, party.id, party));
       },
       party.id},
      {"two spaces, one id",
       [&](VaultFile& f) {
         f.entities.push_back(*seal_value(kek, space.id, VaultEntityBody::of(space)));
         f.entities.push_back(*seal_value(kek, space.id, VaultEntityBody::of(space)));
       },
       space.id},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so the damage does not add up.
    VaultFile damaged = clean;
    c.damage(damaged);
    store(path_, damaged);
    // Taken after the damaged file is stored: a refused open must not repair or rewrite it.
    const std::string before = slurp(path_);
    auto v = open();
    ASSERT_FALSE(v) << c.what;
    EXPECT_EQ(v.error().kind(), VaultError::Kind::Serialization) << c.what;
    EXPECT_EQ(v.error().message(), "serialization error: duplicate record id " + c.id + "; the vault file is damaged")
        << c.what;
    EXPECT_EQ(slurp(path_), before) << c.what;
  }
  // The same id in two lists is not a duplicate of either.
  VaultFile mixed = clean;
  // A party under the first secret's id. Ids have to be unique within a list, not across lists, so
  // this file opens.
  mixed.parties.push_back(*seal_value(kek, clean.records[0].id, party));
  store(path_, mixed);
  EXPECT_TRUE(open());
}

TEST_F(VaultWriterTest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  // The byte 0xC3 announces a two-byte character, but the string ends before the second byte. The
  // 0xFF used for the purpose below cannot occur in UTF-8 at all.
  const std::string bad = "caf\xc3";  // a cut multi-byte sequence
  {
    // Closed at the end of this block, after saving the "db" that the duplicate and allowed-path
    // cases need.
    auto v = open();
    ASSERT_TRUE(v);
    ASSERT_TRUE(add(*v, "db"));
  }
  struct Case {
    const char* what;
    std::function<std::expected<void, VaultError>(Vault&)> op;
    std::string message;
  };
  // Drops the value of a successful result and keeps the error, so that calls with different
  // return types fit Case::op.
  const auto done = [](auto r) -> std::expected<void, VaultError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases{
      {"name", [&](Vault& v) { return add(v, bad); }, "invalid input: name is not valid UTF-8"},
      {"scope",
       [&](Vault& v) { return v.add("x", SecretKind::Token, bad, std::nullopt, bytes("v")); },
       "invalid input: scope is not valid UTF-8"},
      {"purpose",
       [&](Vault& v) { return v.add("x", SecretKind::Token, std::nullopt, "ok \xff", bytes("v")); },
       "invalid input: purpose is not valid UTF-8"},
      {"duplicate's name", [&](Vault& v) { return done(v.duplicate("db", bad)); },
       "invalid input: name is not valid UTF-8"},
      {"allowed path", [&](Vault& v) { return done(v.set_allowed_paths("db", {"/ok", "/srv/" + bad})); },
       "invalid input: allowed_paths is not valid UTF-8"},
      {"party name",
       [&](Vault& v) {
         // The name is valid here, so the error has to come from the email.
         proto::PartyDraft draft;
         draft.name = "Acme";
         draft.email = bad;
         return done(v.create_party(draft));
       },
       "invalid input: email is not valid UTF-8"},
      {"sync repository",
       [&](Vault& v) { return v.set_sync_config(bad, crypto::AeadKey::generate(), std::nullopt); },
       "invalid input: repo_id is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string before = slurp(path_);
    {
      auto v = open();
      ASSERT_TRUE(v) << c.what;
      auto r = c.op(*v);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.message) << c.what;
      EXPECT_EQ(slurp(path_), before) << c.what;
      // Nothing was kept in memory either: the next save is a good file.
      ASSERT_TRUE(add(*v, std::string("after ") + c.what)) << c.what;
    }
    EXPECT_TRUE(open()) << c.what;
  }
  // One "after ..." secret for each case plus "db": seven cases give eight names.
  EXPECT_EQ(names().size(), cases.size() + 1);
}

}  // namespace
}  // namespace tresk::vault
