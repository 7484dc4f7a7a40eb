/*
 * Checks how a connected peer is identified: kernel credentials first, then the path of its
 * executable, then that file's SHA-256 through DigestCache. Expected digests come from published
 * values or from direct_sha256, which shares no code with the streaming hash under test.
 * files_read() is the main instrument, as it tells a cached answer from a fresh read that would
 * give the same digest. Several tests start real child processes from copied binaries, so that an
 * executable can be deleted or replaced at a known path.
 */
#include "tresk/ipc/peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

// Handed to posix_spawn so that children inherit this environment. It is declared outside the
// namespaces, since inside them it would name a different variable.
extern char** environ;

namespace tresk::ipc {
namespace {

using testing::TempDir;

// Hashes a whole file in one go, independently of the streaming code.
std::string direct_sha256(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string content(std::filesystem::file_size(p), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  std::string hex;
  // Two hex digits and the NUL. The "%02x" keeps a leading zero, so the byte 10 becomes "0a" and
  // the text stays 64 characters long.
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  // Truncates an existing file and so keeps its inode. The temporary stream closes at the end of
  // the statement, and the content is readable once this returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string self_exe() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no NUL, so the length has to come from its return value.
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(PeerTest, CredentialsOfARealConnection) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  // Both ends belong to this process, so the credentials read from b must be the test's own.
  asio::local::connect_pair(a, b);
  auto creds = peer_credentials(b.native_handle());
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->pid, ::getpid());
  EXPECT_EQ(creds->uid, ::getuid());
  EXPECT_EQ(creds->gid, ::getgid());

  // A cache of its own, so the digest below comes from reading the file and not from an earlier
  // use of the process-wide cache.
  DigestCache cache;
  const PeerInfo info = identify_peer(*creds, ::getuid(), cache);
  EXPECT_EQ(info.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(info.uid, ::getuid());
  EXPECT_EQ(info.gid, ::getgid());
  EXPECT_TRUE(info.same_user);
  ASSERT_TRUE(info.exe_path);
  EXPECT_EQ(*info.exe_path, self_exe());
  ASSERT_TRUE(info.exe_sha256);
  EXPECT_EQ(*info.exe_sha256, direct_sha256(self_exe()));

  // same_user depends on the uid passed in and not on the process that asks: the same credentials
  // stop matching when that uid is one off.
  EXPECT_FALSE(identify_peer(*creds, ::getuid() + 1, cache).same_user);
  // A peer without a usable pid still gets its user, but no executable.
  const PeerInfo no_pid = identify_peer({.pid = -1, .uid = 7, .gid = 8}, 7, cache);
  EXPECT_FALSE(no_pid.pid);
  EXPECT_FALSE(no_pid.exe_path);
  EXPECT_FALSE(no_pid.exe_sha256);
  // The user fields are filled before the pid is looked at, so a negative pid leaves them intact.
  EXPECT_EQ(no_pid.uid, 7u);
  EXPECT_TRUE(no_pid.same_user);
}

TEST(PeerTest, PeerCredentialsOfABadDescriptorIsAnIoError) {
  auto r = peer_credentials(-1);
  ASSERT_FALSE(r);
  // The error keeps the raw errno in the system category, which is what lets it compare equal to
  // the portable std::errc value.
  EXPECT_EQ(r.error().io_code(), std::errc::bad_file_descriptor);
}

TEST(PeerTest, ExePathOfAGoneOrDeletedProcessIsNone) {
  EXPECT_FALSE(unix_peer_exe_path(4'194'305));  // above the largest pid_max

  // A process whose executable was deleted after it started.
  TempDir tmp;
  const auto copy = tmp / "sleeper";
  // Runs a private copy, so that the file of a live process can be deleted.
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  pid_t child = 0;
  std::string arg0 = copy.string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until the child has actually exec'd the copy.
  std::optional<std::string> before;
  for (int i = 0; i < 2000 && before != copy.string(); ++i) {
    before = unix_peer_exe_path(static_cast<std::uint32_t>(child));
    if (before != copy.string()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(before, copy.string());
  std::filesystem::remove(copy);
  // The process still runs, but the kernel now gives its link as the old path with " (deleted)"
  // appended. No file has that name, so the stat fails and the answer is none.
  EXPECT_FALSE(unix_peer_exe_path(static_cast<std::uint32_t>(child)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

class DigestCacheTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // New for each test, so size() and files_read() count from zero.
  DigestCache cache;
};

TEST_F(DigestCacheTest, KnownDigestsAndStreamingAcrossChunks) {
  write_file(tmp / "abc", "abc");
  write_file(tmp / "empty", "");
  // Three full chunks of 65,536 bytes make 196,608, which leaves 3,395 for a short last read.
  std::string big(200'003, '\0');
  // The i / 13 term keeps the pattern from repeating in step with the chunk size, so a chunk
  // hashed twice or out of order would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 13);
  write_file(tmp / "big", big);
  EXPECT_EQ(cache.sha256_of_file((tmp / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The first read already returns 0 here; an empty file has a digest of its own and is not
  // reported as none.
  EXPECT_EQ(cache.sha256_of_file((tmp / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cache.sha256_of_file((tmp / "big").string()), direct_sha256(tmp / "big"));
}

TEST_F(DigestCacheTest, UnreadableTargetsGiveNone) {
  const auto fifo = tmp / "fifo";
  // Opening a FIFO for reading blocks until a writer comes. The type check on the stat result has
  // to turn it away before the open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(tmp / "dir");
  for (const auto& p : {tmp / "missing", tmp / "dir", fifo}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(cache.sha256_of_file(p.string()));  // a FIFO must not block
  }
  // Failures are not stored, so a path that becomes readable later is looked at afresh.
  EXPECT_EQ(cache.size(), 0u);
  // Symbolic links are followed.
  write_file(tmp / "abc", "abc");
  std::filesystem::create_symlink(tmp / "abc", tmp / "link");
  EXPECT_EQ(cache.sha256_of_file((tmp / "link").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DigestCacheTest, UnchangedFileIsNotReadAgain) {
  const auto p = (tmp / "exe").string();
  write_file(p, "version one");
  const auto first = cache.sha256_of_file(p);
  ASSERT_TRUE(first);
  // The counter goes up just before a file is hashed, so it counts attempts to read and not
  // lookups.
  EXPECT_EQ(cache.files_read(), 1u);
  EXPECT_EQ(cache.sha256_of_file(p), first);
  EXPECT_EQ(cache.sha256_of_file(p), first);
  EXPECT_EQ(cache.files_read(), 1u);
}

// The lookup that must not block: it answers from the cache or says the
// file has to be read, and never reads it itself.
TEST_F(DigestCacheTest, TheCachedLookupNeverReadsAndMissesAChangedFile) {
  const auto p = (tmp / "exe").string();
  write_file(p, "version one");
  // The result has two levels. An empty outer optional, as here, means that the file must be read
  // before there is an answer.
  EXPECT_EQ(cache.cached_sha256_of_file(p), std::nullopt);
  EXPECT_EQ(cache.files_read(), 0u);
  const auto first = cache.sha256_of_file(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.cached_sha256_of_file(p), std::optional<std::optional<std::string>>(first));

  write_file(tmp / "exe.new", "version two, longer");
  // The rename puts another inode at the path, so the stored key no longer matches although the
  // path does.
  std::filesystem::rename(tmp / "exe.new", p);
  EXPECT_EQ(cache.cached_sha256_of_file(p), std::nullopt);
  // What cannot be hashed at all needs no read either.
  const auto fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& gone : {tmp / "missing", fifo}) {
    // std::in_place builds an outer optional that holds an empty inner one: the answer is known,
    // and it is that there is no digest.
    EXPECT_EQ(cache.cached_sha256_of_file(gone.string()), std::optional<std::optional<std::string>>(std::in_place));
  }
  EXPECT_EQ(cache.files_read(), 1u);
}

TEST_F(DigestCacheTest, RewriteInPlaceWithRestoredTimesIsHashedAgain) {
  const auto p = tmp / "exe";
  write_file(p, "AAAAAAAA");
  struct stat orig {};
  ASSERT_EQ(::stat(p.c_str(), &orig), 0);
  const auto first = cache.sha256_of_file(p.string());
  ASSERT_EQ(first, direct_sha256(p));

  // Same inode, same size, mtime put back exactly: only ctime tells.
  struct stat now {};
  // File timestamps advance in coarse ticks, so a rewrite soon after the first write can get the
  // same ctime. The loop repeats the rewrite, up to 200 times, until the ctime differs.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites all 8 bytes without truncating, which leaves the inode and the size as they were.
    ASSERT_EQ(::pwrite(fd, "BBBBBBBB", 8, 0), 8);
    const struct timespec times[2] = {orig.st_atim, orig.st_mtim};
    // Puts the mtime back, but the call itself moves the ctime to the present, and a program
    // cannot set that one.
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    ASSERT_EQ(::stat(p.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != orig.st_ctim.tv_sec || now.st_ctim.tv_nsec != orig.st_ctim.tv_nsec) break;
    // The file system's clock has not ticked since the first write; let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Guards the premise: with inode, size and mtime unchanged, a miss in the cache can come just
  // from the ctime.
  ASSERT_EQ(now.st_ino, orig.st_ino);
  ASSERT_EQ(now.st_size, orig.st_size);
  ASSERT_EQ(now.st_mtim.tv_nsec, orig.st_mtim.tv_nsec);
  const auto second = cache.sha256_of_file(p.string());
  EXPECT_NE(second, first);
  EXPECT_EQ(second, direct_sha256(p));
  EXPECT_EQ(cache.files_read(), 2u);
}

TEST_F(DigestCacheTest, RebuiltExecutableIsHashedAgain) {
  const auto p = tmp / "exe";
  write_file(p, "old build");
  const auto first = cache.sha256_of_file(p.string());
  // Built elsewhere and renamed over: a new inode.
  write_file(tmp / "exe.new", "new build, longer");
  std::filesystem::rename(tmp / "exe.new", p);
  const auto second = cache.sha256_of_file(p.string());
  EXPECT_NE(first, second);
  EXPECT_EQ(second, direct_sha256(p));
  // The new digest replaces the entry under the same path and does not add a second one.
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(DigestCacheTest, TheSixtySixthPathEmptiesTheCache) {
  for (int i = 0; i < 66; ++i) write_file(tmp / std::to_string(i), std::to_string(i));
  // The limit is tested before an insert, as "more than 64". The 65th path finds 64 entries, which
  // is not more, and brings the cache to 65.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(cache.sha256_of_file((tmp / std::to_string(i)).string()));
  EXPECT_EQ(cache.size(), 65u);
  // The 66th path finds 65 entries, so the cache is cleared first and then holds this one alone.
  ASSERT_TRUE(cache.sha256_of_file((tmp / "65").string()));
  EXPECT_EQ(cache.size(), 1u);
  // The emptied entries are hashed again on their next use.
  const auto reads = cache.files_read();
  ASSERT_TRUE(cache.sha256_of_file((tmp / "0").string()));
  EXPECT_EQ(cache.files_read(), reads + 1);
}

TEST_F(DigestCacheTest, ConcurrentCallersAgree) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(tmp / ("f" + std::to_string(i)));
    // Length and letter differ per file, so a digest handed out for the wrong path shows up as a
    // mismatch.
    write_file(files.back(), std::string(100'000 + i, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> threads;
  // The threads count their mismatches, and the main thread asserts once they have been joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Staggers the order: thread 0 starts at f0 and thread 1 at f1, and with eight threads on
        // four files two of them share each start. That mixes first reads of one file with lookups
        // of others.
        const auto& f = files[static_cast<std::size_t>((t + round) % 4)];
        if (cache.sha256_of_file(f.string()) != direct_sha256(f)) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The lock is not held while hashing, so two threads may read the same file at once. They store
  // under the same path, so four entries remain, but the number of reads is not fixed and is not
  // checked.
  EXPECT_EQ(cache.size(), 4u);
}

TEST(PeerTest, IdentifyingFromTheCacheAgreesWithTheFullLook) {
  DigestCache cache;
  const PeerCredentials self{.pid = ::getpid(), .uid = ::getuid(), .gid = ::getgid()};
  // The path is found but its digest is not cached yet, so there is no answer at all, not one with
  // the digest left out.
  EXPECT_FALSE(identify_peer_if_cached(self, ::getuid(), cache));
  const PeerInfo full = identify_peer(self, ::getuid(), cache);
  ASSERT_TRUE(full.exe_sha256);
  const auto quick = identify_peer_if_cached(self, ::getuid(), cache);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, full);
  // The full look made the one read; the quick looks before and after it made none.
  EXPECT_EQ(cache.files_read(), 1u);
}

// Starts `exe` with `args` and waits until the child runs it.
pid_t spawn_running(const std::filesystem::path& exe, std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv holds pointers into arg0 and args, so both have to stay alive and unchanged until
  // posix_spawn has returned.
  std::string arg0 = exe.string();
  argv.push_back(arg0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // Gives up after about five seconds and returns the child all the same; the caller's check of
  // the executable path then fails.
  for (int i = 0; i < 5000 && unix_peer_exe_path(static_cast<std::uint32_t>(child)) != exe.string(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return child;
}

// Peers that show the daemon the same executable path, one after the other
// (as a reused pid or a rebuilt tool does), each running a different image:
// the second is never answered with the first one's digest.
TEST(PeerTest, ASecondImageAtTheSamePathIsNotTakenFromTheCache) {
  TempDir tmp;
  DigestCache cache;
  const auto tool = tmp / "tool";
  struct Image {
    const char* source;
    std::vector<std::string> args;
  };
  // Two different programs, with arguments that keep them running until they are killed.
  const Image images[] = {{"/bin/sleep", {"30"}}, {"/usr/bin/tail", {"-f", "/dev/null"}}};
  std::optional<std::string> previous;
  for (const Image& image : images) {
    SCOPED_TRACE(image.source);
    std::filesystem::copy_file(image.source, tmp / "tool.new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(tmp / "tool.new", std::filesystem::perms::owner_all);
    // The rename gives the path a new inode in one step, as an installer or a build would.
    std::filesystem::rename(tmp / "tool.new", tool);
    const pid_t child = spawn_running(tool, image.args);
    ASSERT_GT(child, 0);
    const PeerCredentials creds{.pid = child, .uid = ::getuid(), .gid = ::getgid()};
    // Misses in both rounds for different reasons: at first the cache is empty, then it has an
    // entry for this path whose key belongs to the earlier image.
    EXPECT_FALSE(identify_peer_if_cached(creds, ::getuid(), cache));
    const PeerInfo full = identify_peer(creds, ::getuid(), cache);
    // Asked before the kill, since the lookup goes through /proc and needs the process to be
    // there.
    const auto quick = identify_peer_if_cached(creds, ::getuid(), cache);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(full.exe_path, tool.string());
    EXPECT_EQ(full.exe_sha256, direct_sha256(tool));
    // In the first round `previous` is empty, so this also requires that a digest was found.
    EXPECT_NE(full.exe_sha256, previous);
    ASSERT_TRUE(quick);
    EXPECT_EQ(*quick, full);
    previous = full.exe_sha256;
  }
  // One read per image; the repeated lookups added none.
  EXPECT_EQ(cache.files_read(), 2u);
}

TEST(PeerTest, ProcessWideCacheBacksTheFreeFunction) {
  EXPECT_EQ(sha256_of_file(self_exe()), DigestCache::process().sha256_of_file(self_exe()));
  // Both sides above go through the same cache and could agree on a wrong value, so the digest is
  // also compared with an independent one.
  EXPECT_EQ(sha256_of_file(self_exe()), direct_sha256(self_exe()));
}

}  // namespace
}  // namespace tresk::ipc
