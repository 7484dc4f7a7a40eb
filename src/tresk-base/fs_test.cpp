/*
 * Exercises atomic file replacement, directory creation, whole-file reads and the home lookup on a
 * real file system. After a write the tests commonly read the target back and list its directory,
 * where a forgotten temporary would show up as an extra name. ScopedFault makes one chosen step of
 * a write fail until the object goes out of scope; it arms a single process-wide slot, so two
 * faults cannot be active together. The umask and HOME are process-wide as well, and tests that
 * change them put the old value back.
 */
#include "tresk/base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::base::fs {
namespace {

namespace stdfs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// directory.
class FsTest : public ::testing::Test {
 protected:
  // Sorted because directory iteration has no fixed order. Names beginning with a dot are
  // included, which is how a leftover temporary would be seen.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  static mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  base::testing::TempDir tmp_{"tresk-fs-test"};
  const stdfs::path dir_ = tmp_.path();
};

TEST_F(FsTest, CreatesAndReplacesWithMode0600) {
  const auto target = dir_ / "vault.tresk";
  const mode_t old_umask = ::umask(0);  // the mode must not depend on the umask
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")).has_value());
  ::umask(old_umask);
  EXPECT_EQ(read_file(target).value(), "first");
  // The call names no mode, so this is the default one.
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_TRUE(write_file_atomic(target, std::string_view("second, longer")).has_value());
  EXPECT_EQ(read_file(target).value(), "second, longer");
  EXPECT_EQ(mode_of(target), 0600u);
  // The target as the only entry shows that the temporary was renamed into place, not copied and
  // left behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"vault.tresk"}));

  // Empty contents still replace the file. The mode changes too, because the rename puts a new
  // file in place of the old one.
  ASSERT_TRUE(write_file_atomic(target, std::string_view(""), WriteOptions{.mode = 0640, .durable = false}));
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST_F(FsTest, EveryFailedStepBeforeTheRenameKeepsTheOldFileAndLeavesNoTemporary) {
  using testing::Step;
  const auto target = dir_ / "vault.tresk";
  // The two contents differ in letter and length, so a mixture could not pass for either. An armed
  // write fault stops after 10000 of the 20000 new bytes.
  const std::string old_contents(10000, 'o');
  const std::string new_contents(20000, 'n');
  struct Case {
    Step step;
    std::string_view operation;
  } cases[] = {{Step::open, "creating"}, {Step::chmod, "setting mode of"}, {Step::write, "writing"},
               {Step::fsync, "syncing"}, {Step::close, "closing"},          {Step::rename, "renaming"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Runs with no fault armed and puts the old contents in place for this round.
    ASSERT_TRUE(write_file_atomic(target, old_contents).has_value());
    {
      // The inner block ends the fault's life before the next round, whose first write has to
      // succeed.
      testing::ScopedFault fault(c.step, ENOSPC);
      auto r = write_file_atomic(target, new_contents);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, std::errc::no_space_on_device);
      EXPECT_EQ(r.error().operation, c.operation);
      // The error names the target the caller asked for, not the randomly named temporary.
      EXPECT_EQ(r.error().path, target);
      EXPECT_FALSE(r.error().replaced);
      EXPECT_EQ(r.error().message(), std::string(c.operation) + " " + target.string() + ": No space left on device");
    }
    EXPECT_EQ(read_file(target).value(), old_contents);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"vault.tresk"}));
  }
  // The seam is disarmed again.
  ASSERT_TRUE(write_file_atomic(target, new_contents).has_value());
  EXPECT_EQ(read_file(target).value(), new_contents);
}

TEST_F(FsTest, FailedDirectorySyncReportsButTheNewFileIsWhole) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("old")).has_value());
  // This step comes after the rename, so the call fails although the new contents are already in
  // place. The replaced flag is how a caller tells this from the earlier failures, where the old
  // file remains.
  testing::ScopedFault fault(testing::Step::dirsync);
  auto r = write_file_atomic(target, std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().operation, "syncing");
  // The directory is named here, since it is what could not be flushed.
  EXPECT_EQ(r.error().path, dir_);
  EXPECT_TRUE(r.error().replaced);
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_EQ(entries(), (std::vector<std::string>{"state.json"}));
}

TEST_F(FsTest, PiecesAreWrittenInOrderAsOneFileAndTheWrittenFileIsTheOneInPlace) {
  const auto target = dir_ / "vault.tresk";
  // Many small and empty pieces take several gathering writes; a large one
  // more than one page.
  std::vector<std::string> many;
  // Every seventh piece, starting with the first, is empty; the others are as long as their index,
  // up to 199 bytes.
  for (int i = 0; i < 200; ++i) {
    const auto size = static_cast<std::size_t>(i % 7 == 0 ? 0 : i);
    many.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  const std::string large(300000, 'L');
  // No pieces and only empty pieces must both give an empty file, and an empty piece between
  // others must not end the write early.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"", "", ""}, {"one"}, {"head ", "", "tail"}, many, {"[", large, "]"}};
  for (const auto& strings : cases) {
    // The views point into strings, which outlives them within the round.
    std::vector<std::string_view> pieces(strings.begin(), strings.end());
    std::string joined;
    for (const auto& p : strings) joined += p;
    // Cut to 40 characters so that a failure in the largest case doesn't print some 300000 of
    // them.
    SCOPED_TRACE(joined.substr(0, 40));
    WrittenFile written;
    ASSERT_TRUE(write_file_atomic(target, pieces, WriteOptions{}, &written).has_value());
    EXPECT_EQ(read_file(target).value(), joined);
    struct stat st {};
    // The writer takes its figures from the temporary before renaming it. They must still match
    // the file in place, as a rename keeps the inode, size and modification time.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(written.device, st.st_dev);
    EXPECT_EQ(written.inode, st.st_ino);
    EXPECT_EQ(written.size, st.st_size);
    EXPECT_EQ(written.modified.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(written.modified.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(entries(), (std::vector<std::string>{"vault.tresk"}));
  }

  // A failed write keeps the old file, whichever piece it stops in.
  const std::string before = read_file(target).value();
  {
    testing::ScopedFault fault(testing::Step::write, ENOSPC);
    std::vector<std::string_view> pieces(many.begin(), many.end());
    // Zero-initialised so that a change would show. The writer fills it in only after the rename
    // has succeeded, so here it must stay zero.
    WrittenFile untouched{};
    auto r = write_file_atomic(target, pieces, WriteOptions{}, &untouched);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().operation, "writing");
    EXPECT_EQ(untouched.inode, 0u);
  }
  EXPECT_EQ(read_file(target).value(), before);
  EXPECT_EQ(entries(), (std::vector<std::string>{"vault.tresk"}));
}

TEST_F(FsTest, TheModeAskedForIsSetWhatTheUmaskTookAway) {
  const auto target = dir_ / "audit.log";
  // This umask removes owner write and all group and other rights: 0600 would be created as 0400,
  // and so would 0640. The expected modes are reached only if the writer sets them again after
  // creating the file.
  const mode_t old_umask = ::umask(0277);
  // Results are collected first and asserted once the umask is back, because a failing ASSERT
  // returns at once and would leave the umask changed for later tests.
  auto first = write_file_atomic(target, std::string_view("x"));
  const mode_t first_mode = mode_of(target);
  auto second = write_file_atomic(target, std::string_view("y"), WriteOptions{.mode = 0640, .durable = false});
  ::umask(old_umask);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first_mode, 0600u);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(read_file(target).value(), "y");
}

TEST_F(FsTest, FailsCleanlyWhenTheDirectoryIsMissing) {
  auto r = write_file_atomic(dir_ / "missing" / "f", std::string_view("x"));
  ASSERT_FALSE(r.has_value());
  // The code comes from opening the parent directory, the first thing that fails.
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  // Appending an empty name leaves a path that ends in a separator, so there is no file name to
  // write to.
  EXPECT_FALSE(write_file_atomic(dir_ / "", std::string_view("x")).has_value());
}

// A held directory keeps taking the writes wherever it is moved, and one
// removed fails them like a missing directory, naming the target.
TEST_F(FsTest, AHeldDirectoryIsWrittenInWhereverItGoes) {
  ASSERT_TRUE(ensure_private_dir(dir_ / "held"));
  auto held = Directory::open(dir_ / "held");
  ASSERT_TRUE(held) << held.error().message();
  const std::string_view text = "one";
  WrittenFile written;
  // The call names the file relative to the held directory, and the inode check below shows that
  // it landed there.
  ASSERT_TRUE(write_file_atomic(*held, "vault.tresk", std::span<const std::string_view>(&text, 1), {}, &written));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "held" / "vault.tresk").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, written.inode);
  EXPECT_EQ(written.size, 3);

  stdfs::rename(dir_ / "held", dir_ / "moved");
  // A new directory takes over the old name. A writer that went by path would put the file here,
  // so this one must stay empty.
  ASSERT_TRUE(ensure_private_dir(dir_ / "held"));
  const std::string_view second = "two";
  ASSERT_TRUE(write_file_atomic(*held, "vault.tresk", std::span<const std::string_view>(&second, 1), {}, nullptr));
  EXPECT_EQ(read_file(dir_ / "moved" / "vault.tresk").value(), "two");
  EXPECT_TRUE(stdfs::is_empty(dir_ / "held"));
  std::vector<std::string> moved;
  for (const auto& e : stdfs::directory_iterator(dir_ / "moved")) moved.push_back(e.path().filename().string());
  EXPECT_EQ(moved, std::vector<std::string>{"vault.tresk"});

  // The descriptor stays open after its directory is removed, but no file can be created through
  // it any more.
  stdfs::remove_all(dir_ / "moved");
  auto gone = write_file_atomic(*held, "vault.tresk", std::span<const std::string_view>(&second, 1), {}, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(gone.error().operation, "creating");
  // The path is built from the name the directory was opened under, even though it has been moved
  // since.
  EXPECT_EQ(gone.error().path, dir_ / "held" / "vault.tresk");

  // Only a plain name within the directory.
  for (std::string_view bad : {"", ".", "..", "sub/f"}) {
    auto r = write_file_atomic(*held, bad, std::span<const std::string_view>(&second, 1), {}, nullptr);
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_FALSE(Directory::open(dir_ / "nope"));
  // A default-constructed Directory holds no descriptor, so the write is refused before a file is
  // created.
  EXPECT_FALSE(write_file_atomic(Directory(), "f", std::span<const std::string_view>(&second, 1), {}, nullptr));
}

// The caller's random bytes name the first temporary; a name already taken
// is never reused, so the write still goes through with a fresh draw.
TEST_F(FsTest, TheTemporaryIsNamedFromTheGivenBytesAndAClashDrawsAgain) {
  // Eight bytes encode to the sixteen hex digits of the suffix, 0x01 giving "01" and 0xef giving
  // "ef".
  const std::array<std::uint8_t, 8> given{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const std::string expected_tmp = ".vault.tresk.tmp-0123456789abcdef";
  // The temporary's name is gone once the write returns, so creation events are recorded to see
  // it. Non-blocking mode makes the read below fail instead of hanging when there was no event.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Must be in place before the write. The final rename is reported as a move, not a creation, so
  // the first event belongs to the temporary.
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_file_atomic(dir_ / "vault.tresk", std::string_view("a"), WriteOptions{.name_random = given}));
  // Aligned because its start is read as an inotify_event.
  alignas(struct inotify_event) char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  ::close(watch);
  ASSERT_GT(n, 0);
  const auto* first = reinterpret_cast<const struct inotify_event*>(events);
  ASSERT_GT(first->len, 0u);
  // The name is padded with nulls and len counts the padding, so the string is built up to the
  // first null.
  EXPECT_EQ(std::string(first->name), expected_tmp);
  EXPECT_TRUE(is_atomic_temporary_of(expected_tmp, "vault.tresk"));

  { std::ofstream(dir_ / expected_tmp) << "someone else's"; }
  // The first attempt asks for the name that was just taken and fails with EEXIST; the next one
  // draws a new suffix. The other file must keep its contents.
  ASSERT_TRUE(write_file_atomic(dir_ / "vault.tresk", std::string_view("b"), WriteOptions{.name_random = given}));
  EXPECT_EQ(read_file(dir_ / "vault.tresk").value(), "b");
  EXPECT_EQ(read_file(dir_ / expected_tmp).value(), "someone else's");
  EXPECT_EQ(entries(), (std::vector<std::string>{expected_tmp, "vault.tresk"}));
  // Too few bytes given: drawn here instead.
  ASSERT_TRUE(write_file_atomic(dir_ / "vault.tresk", std::string_view("c"),
                                WriteOptions{.name_random = std::span<const std::uint8_t>(given).first(4)}));
  EXPECT_EQ(read_file(dir_ / "vault.tresk").value(), "c");
}

TEST_F(FsTest, ReadsWholeFilesAndReportsMissingOnes) {
  std::string big(100000, '\0');
  // Steps of 7 run through all 256 byte values, beginning with zero, so a read that stopped at a
  // null or altered a byte would be caught.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_atomic(dir_ / "big", big).has_value());
  EXPECT_EQ(read_file(dir_ / "big").value(), big);
  // The secret variant must return the same bytes, only in a different container.
  const SecretBytes secret = read_file_secret(dir_ / "big").value();
  EXPECT_EQ(std::string(secret.begin(), secret.end()), big);

  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().message(), "reading " + (dir_ / "nope").string() + ": No such file or directory");
}

TEST_F(FsTest, EnsurePrivateDirCreatesMissingLevelsWith0700) {
  // Both levels are missing, so the mode has to be applied to the intermediate directory as well
  // as to the last one.
  const auto nested = dir_ / "keystore" / "vantrel-passphrase";
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(ensure_private_dir(nested).has_value());
  ::umask(old_umask);
  EXPECT_EQ(mode_of(dir_ / "keystore"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  // Existing directories are accepted as they are.
  ::chmod(nested.c_str(), 0750);
  ASSERT_TRUE(ensure_private_dir(nested).has_value());
  // A directory that was already there keeps its 0750; the mode is applied only to levels the call
  // creates.
  EXPECT_EQ(mode_of(nested), 0750u);
  // The trailing separator adds an empty last element to the path, which must not count as a level
  // of its own.
  ASSERT_TRUE(ensure_private_dir(dir_ / "trailing/").has_value());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "trailing"));

  ASSERT_TRUE(write_file_atomic(dir_ / "file", std::string_view("x")).has_value());
  // The walk stops at "file", which exists but is not a directory, before it gets to "sub".
  auto r = ensure_private_dir(dir_ / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, std::errc::not_a_directory);
}

// Saves HOME before each test and restores it afterwards; TearDown runs even when an ASSERT has
// ended the test early.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since a later setenv may invalidate the pointer from getenv.
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Empty when HOME was not set at all, which TearDown restores by unsetting it; a HOME set to an
  // empty string is kept as such.
  std::optional<std::string> saved_;
};

TEST_F(HomeTest, PrefersHomeThenTheUserDatabase) {
  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(home_dir(), stdfs::path("/somewhere/else"));
  EXPECT_EQ(tresk_dir(), stdfs::path("/somewhere/else/.tresk"));

  // An empty HOME counts as unset, so both rounds must fall back to the user database. The account
  // running the test therefore needs an entry with a home directory.
  for (bool empty : {true, false}) {
    if (empty) {
      setenv("HOME", "", 1);
    } else {
      unsetenv("HOME");
    }
    auto home = home_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_FALSE(home->empty());
    // Shows that the value set at the start of the test was not remembered between calls.
    EXPECT_NE(*home, stdfs::path("/somewhere/else"));
    EXPECT_EQ(tresk_dir(), *home / ".tresk");
  }
}

}  // namespace
}  // namespace tresk::base::fs
