/*
 * Runs the file store against a real directory tree, checking what it returns and what it leaves
 * on disk. The fixture supplies a temporary home, and tests work out expected paths with `root()`,
 * so a vault that put items elsewhere would be caught. Contents, directory listings and modes are
 * read without going through the vault. Some tests lay out files or directories first, or inject a
 * system-call fault, to force the failure paths.
 */
#include "tresk/keystore/file_vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>

#include "test_support.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::keystore {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::mode_of;
using testing::TempDir;
using testing::text;

std::string read_file(const fs::path& path) {
  // Binary mode and stream-buffer iterators keep NULs, whitespace and newlines as they are. A file
  // that cannot be opened reads as empty, so only a match with non-empty text proves that it
  // exists.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to make list comparisons
  // stable. Dot-files are listed too, which lets a leftover temporary file show up whatever its
  // name.
  std::sort(names.begin(), names.end());
  return names;
}

class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so other threads creating files during this scope would be affected too.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileVaultTest : public ::testing::Test {
 protected:
  FileVault open_default() {
    auto vault = FileVault::default_at_home(home_.path());
    if (!vault) ADD_FAILURE() << vault.error();
    return std::move(*vault);
  }
  // Usable before any vault is open, so a test can prepare the tree that `open` will find.
  fs::path root() const { return home_.path() / ".tresk" / "keystore"; }

  TempDir home_;
};

TEST(SanitizeTest, KeepsSafeCharactersAndReplacesEveryOtherCharacterOnce) {
  // The count follows characters, not bytes: "\xc3\xa9" is two bytes but gives one underscore,
  // while the malformed "\xff\xfe" gives two. The NUL row needs its explicit length of 3, or the
  // view would end at "a". ".." passes through unchanged because refusing it is the job of
  // `path_for`.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"vantrel-passphrase", "vantrel-passphrase"},
      {"devuser", "devuser"},
      {"A.z-_09", "A.z-_09"},
      {"a b/c", "a_b_c"},
      {"\xc3\xa9", "_"},                   // é: one character, one underscore
      {"\xe6\x97\xa5\xe6\x9c\xac", "__"},  // two CJK characters
      {"\xf0\x9f\x94\x91key", "_key"},     // a four-byte character
      {"\xff\xfe", "__"},                  // malformed UTF-8: one per byte
      {"\xc3", "_"},                       // truncated sequence
      {std::string_view("a\0b", 3), "a_b"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize(name), expected) << std::string(name);
}

TEST_F(FileVaultTest, ItemsLiveUnderTheHomeKeystoreRootWithSanitisedNames) {
  FileVault vault = open_default();
  EXPECT_EQ(vault.root(), root());
  EXPECT_EQ(vault.path_for("vantrel-passphrase", "devuser").value(), root() / "vantrel-passphrase" / "devuser");
  EXPECT_EQ(vault.path_for("vantrel-passphrase", "a b/c").value(), root() / "vantrel-passphrase" / "a_b_c");
  EXPECT_EQ(vault.path_for("my service", "\xc3\xa9").value(), root() / "my_service" / "_");
  // Slashes are flattened, so a name full of them still stays inside.
  EXPECT_EQ(vault.path_for("../..", "../etc/passwd").value(), root() / ".._.." / ".._etc_passwd");
}

TEST_F(FileVaultTest, PutThenGetReturnsExactlyTheBytesGiven) {
  std::string large(200000, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (char& c : large) c = static_cast<char>(rng());
  const std::string secrets[] = {"hunter2", "with trailing newline\n", std::string("nul\0inside", 10), "", large};

  FileVault vault = open_default();
  // Each secret overwrites the one before under the same names, so the store must both shrink and
  // grow an existing item.
  for (const auto& secret : secrets) {
    ASSERT_TRUE(vault.put("vantrel-passphrase", "devuser", bytes(secret)).has_value());
    // The file holds the raw bytes: no header, no newline, no encoding.
    EXPECT_EQ(read_file(root() / "vantrel-passphrase" / "devuser"), secret);
    auto got = vault.get("vantrel-passphrase", "devuser");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(text(*got), secret);
  }
}

TEST_F(FileVaultTest, PutReplacesTheItemAndLeavesNoTemporaryFiles) {
  FileVault vault = open_default();
  ASSERT_TRUE(vault.put("svc", "acct", bytes("first-and-longer")).has_value());
  // The second value is shorter on purpose: writing over the old file without truncating it would
  // leave "secondand-longer".
  ASSERT_TRUE(vault.put("svc", "acct", bytes("second")).has_value());
  ASSERT_TRUE(vault.put("svc", "other", bytes("third")).has_value());
  EXPECT_EQ(text(vault.get("svc", "acct").value()), "second");
  EXPECT_EQ(text(vault.get("svc", "other").value()), "third");
  EXPECT_EQ(entries_of(root() / "svc"), (std::vector<std::string>{"acct", "other"}));
}

TEST_F(FileVaultTest, MissingItemIsNotFoundWithTheUnsanitisedNames) {
  FileVault vault = open_default();
  auto got = vault.get("vantrel-passphrase", "devuser");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "item not found: vantrel-passphrase/devuser not in file-vault");

  // The first lookup had no service directory at all; this put creates one, so the next lookup
  // misses only the file.
  ASSERT_TRUE(vault.put("svc", "present", bytes("x")).has_value());
  got = vault.get("svc", "a b");
  ASSERT_FALSE(got.has_value());
  // The name on disk would be "a_b", but the error has to show "a b" as the caller gave it.
  EXPECT_EQ(got.error(), KeystoreError::not_found("svc/a b not in file-vault"));
}

TEST_F(FileVaultTest, EverythingWrittenIsOwnerOnlyWhateverTheUmask) {
  // A zero umask strips no permission bits, so the modes checked below must come from the store
  // itself. It has to be set before the vault is opened, because opening already creates
  // directories.
  ScopedUmask wide_open(0);
  FileVault vault = open_default();
  ASSERT_TRUE(vault.put("svc", "acct", bytes("s3cret")).has_value());
  EXPECT_EQ(mode_of(home_.path() / ".tresk"), 0700u);
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / "svc"), 0700u);
  EXPECT_EQ(mode_of(root() / "svc" / "acct"), 0600u);
}

TEST_F(FileVaultTest, TightensModesOfExistingDirectoriesAndItems) {
  fs::create_directories(root() / "svc");
  ::chmod(root().c_str(), 0755);
  ::chmod((root() / "svc").c_str(), 0755);
  write_file(root() / "svc" / "acct", "old");
  ::chmod((root() / "svc" / "acct").c_str(), 0644);

  FileVault vault = open_default();
  // Checked before the put, to show that opening alone tightens the root; the service directory is
  // checked only after the put.
  EXPECT_EQ(mode_of(root()), 0700u);
  ASSERT_TRUE(vault.put("svc", "acct", bytes("new")).has_value());
  EXPECT_EQ(mode_of(root() / "svc"), 0700u);
  EXPECT_EQ(mode_of(root() / "svc" / "acct"), 0600u);
  EXPECT_EQ(read_file(root() / "svc" / "acct"), "new");
}

TEST_F(FileVaultTest, NamesThatCannotNameAFileAreRefusedAndNeverLeaveTheRoot) {
  FileVault vault = open_default();
  // Bait next to the root and inside it: a lookup that escaped would read it.
  write_file(home_.path() / ".tresk" / "vault.tresk", "vault-bytes");
  fs::create_directories(root() / "svc");
  write_file(root() / "vault.tresk", "root-level");

  // Joined unchecked, ".." with "vault.tresk" would reach the bait beside the root and "." the one
  // inside it. The "svc" rows name directories instead: with "..", the root itself.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"..", "vault.tresk"}, {".", "vault.tresk"}, {"", "vault.tresk"}, {"svc", ".."}, {"svc", "."}, {"svc", ""},
  };
  for (const auto& [service, account] : cases) {
    SCOPED_TRACE(std::string(service) + "|" + std::string(account));
    EXPECT_FALSE(vault.path_for(service, account).has_value());

    auto put = vault.put(service, account, bytes("overwrite"));
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().kind(), KeystoreError::Kind::Platform);

    auto got = vault.get(service, account);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              KeystoreError::not_found(std::string(service) + "/" + std::string(account) + " not in file-vault"));
  }
  EXPECT_EQ(read_file(home_.path() / ".tresk" / "vault.tresk"), "vault-bytes");
  EXPECT_EQ(read_file(root() / "vault.tresk"), "root-level");
  // A refused put must stop before creating anything, so not even a temporary file may appear
  // here.
  EXPECT_EQ(entries_of(root() / "svc"), std::vector<std::string>{});
}

TEST_F(FileVaultTest, FileSystemFailuresArePlatformErrors) {
  // A root that cannot be created names itself in the error.
  write_file(home_.path() / "plain-file", "");
  // A regular file stands where a parent directory is needed, so creating the root fails with
  // ENOTDIR, whose text ends the message.
  auto blocked = FileVault::open(home_.path() / "plain-file" / "keystore");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), KeystoreError::platform("creating " + (home_.path() / "plain-file" / "keystore").string() +
                                                     ": Not a directory"));

  FileVault vault = open_default();
  // The service directory is taken by a file.
  write_file(root() / "svc-file", "");
  auto put = vault.put("svc-file", "acct", bytes("x"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error(), KeystoreError::platform("Not a directory"));
  auto got = vault.get("svc-file", "acct");
  ASSERT_FALSE(got.has_value());
  // NotFound would be wrong here: the path is blocked by a file, which is a failure of the store
  // and not a missing item.
  EXPECT_EQ(got.error(), KeystoreError::platform("Not a directory"));

  // The item's name is taken by a non-empty directory: the rename fails and
  // the temporary file is cleaned away.
  fs::create_directories(root() / "svc" / "acct" / "child");
  put = vault.put("svc", "acct", bytes("x"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), KeystoreError::Kind::Platform);
  EXPECT_EQ(entries_of(root() / "svc"), std::vector<std::string>{"acct"});
  got = vault.get("svc", "acct");
  ASSERT_FALSE(got.has_value());
  // Something does exist under the item's name, so the failed read is reported as a platform error
  // rather than as NotFound.
  EXPECT_EQ(got.error(), KeystoreError::platform("Is a directory"));
}

// A write that fails at any step must leave the old item whole and no
// temporary file behind.
TEST_F(FileVaultTest, FailedWriteKeepsThePreviousItem) {
  using base::fs::testing::ScopedFault;
  using base::fs::testing::Step;
  FileVault vault = open_default();
  ASSERT_TRUE(vault.put("svc", "acct", bytes("previous")).has_value());

  // One item goes through all six failures in turn, so damage done by one step would also show in
  // the later rounds.
  for (const Step step : {Step::open, Step::chmod, Step::write, Step::fsync, Step::close, Step::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    std::expected<void, KeystoreError> put;
    {
      // The fault lasts only for this inner scope, so the get and the listing below run without
      // it. `put` is declared outside so that its result outlives the scope.
      ScopedFault fault(step, ENOSPC);
      put = vault.put("svc", "acct", bytes(std::string(8192, 'x')));
    }
    ASSERT_FALSE(put.has_value());
    // This is the system's text for ENOSPC, so a match shows that the injected errno reached the
    // caller and was not replaced by one from the cleanup.
    EXPECT_EQ(put.error(), KeystoreError::platform("No space left on device"));
    EXPECT_EQ(text(vault.get("svc", "acct").value()), "previous");
    EXPECT_EQ(entries_of(root() / "svc"), std::vector<std::string>{"acct"});
  }
}

TEST_F(FileVaultTest, ErrorTextsNeverCarryTheSecret) {
  FileVault vault = open_default();
  // The non-empty directory makes the put fail at the rename, after the secret has been handed
  // over for writing.
  fs::create_directories(root() / "svc" / "acct" / "child");
  auto put = vault.put("svc", "acct", bytes("TOPSECRET-VALUE"));
  ASSERT_FALSE(put.has_value());
  // Searching for the first part alone also catches a message that quotes the secret cut short.
  EXPECT_EQ(put.error().message().find("TOPSECRET"), std::string::npos);
}

}  // namespace
}  // namespace tresk::keystore
