/*
 * Checks the rules for choosing a socket path and the refusals of the private directory check. The
 * path tests pass in hand-built SocketEnv values or plain strings, so neither the real environment
 * nor any file affects them. The PrivateDirTest cases run against real directories, links and
 * modes inside a temporary directory.
 */
#include "tresk/ipc/socket_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tresk::ipc {
namespace {

using testing::TempDir;

TEST(SocketPathTest, EnvironmentMatrix) {
  using O = std::optional<std::string>;
  // xdg, home and uid are the input; home_dir and socket are what tresk_home and
  // default_socket_path must give for them.
  struct Case {
    const char* what;
    O xdg;
    O home;
    uid_t uid;
    std::string home_dir;
    std::string socket;
  };
  // home_dir stays under HOME even where XDG_RUNTIME_DIR decides the socket, since tresk_home does
  // not look at it. The encoded surrogate has the shape of a three-byte sequence but is not valid
  // UTF-8, so that row falls back to HOME like the plainly broken one.
  const Case cases[] = {
      {"xdg wins", "/run/user/1000", "/home/u", 1000, "/home/u/.tresk", "/run/user/1000/tresk.sock"},
      {"xdg trailing slash", "/run/user/1000/", "/home/u", 1000, "/home/u/.tresk",
       "/run/user/1000/tresk.sock"},
      {"xdg relative", "rel/dir", "/home/u", 1000, "/home/u/.tresk", "rel/dir/tresk.sock"},
      {"xdg empty", "", "/home/u", 1000, "/home/u/.tresk", "/home/u/.tresk/tresk.sock"},
      {"xdg not utf-8", "/run/\xff\xfe", "/home/u", 1000, "/home/u/.tresk", "/home/u/.tresk/tresk.sock"},
      {"xdg encoded surrogate", "/run/\xed\xa0\x80", "/home/u", 1000, "/home/u/.tresk",
       "/home/u/.tresk/tresk.sock"},
      {"xdg unset", std::nullopt, "/home/u", 1000, "/home/u/.tresk", "/home/u/.tresk/tresk.sock"},
      {"home trailing slash", std::nullopt, "/home/u/", 1000, "/home/u/.tresk", "/home/u/.tresk/tresk.sock"},
      {"home bytes kept", std::nullopt, "/home/\xff", 7, "/home/\xff/.tresk", "/home/\xff/.tresk/tresk.sock"},
      {"home empty", std::nullopt, "", 1000, "/tmp/.tresk-1000", "/tmp/.tresk-1000/tresk.sock"},
      {"home unset", std::nullopt, std::nullopt, 0, "/tmp/.tresk-0", "/tmp/.tresk-0/tresk.sock"},
      {"both empty", "", "", 42, "/tmp/.tresk-42", "/tmp/.tresk-42/tresk.sock"},
      {"xdg with no home", "/run/user/5", std::nullopt, 5, "/tmp/.tresk-5", "/run/user/5/tresk.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The override is set in each case to show that neither function under test consults it;
    // resolve_socket_path does that.
    const SocketEnv env{.home = c.home, .xdg_runtime_dir = c.xdg, .tresk_socket = "/ignored", .uid = c.uid};
    // Compares native strings, because path equality goes by component and would accept a doubled
    // separator.
    EXPECT_EQ(tresk_home(env).native(), c.home_dir);
    EXPECT_EQ(default_socket_path(env).native(), c.socket);
  }
}

TEST(SocketPathTest, OverridesComeBeforeTheDefault) {
  SocketEnv env{.home = "/home/u", .xdg_runtime_dir = std::nullopt, .tresk_socket = "/env.sock", .uid = 1};
  EXPECT_EQ(resolve_socket_path(std::string("/opt.sock"), env).native(), "/opt.sock");
  EXPECT_EQ(resolve_socket_path(std::nullopt, env).native(), "/env.sock");
  // Empty and unset must both lead to the default.
  env.tresk_socket = "";
  EXPECT_EQ(resolve_socket_path(std::nullopt, env).native(), "/home/u/.tresk/tresk.sock");
  env.tresk_socket.reset();
  EXPECT_EQ(resolve_socket_path(std::nullopt, env).native(), "/home/u/.tresk/tresk.sock");
}

TEST(SocketPathTest, FallbackDirectoryIsRecognisedOnlyForItsOwnUser) {
  EXPECT_TRUE(is_fallback_socket_dir("/tmp/.tresk-1000", 1000));
  // Each spelling normalises to /tmp/.tresk-1000, some with a trailing separator that has to be
  // dropped before comparing.
  for (const char* spelt : {"/tmp//.tresk-1000", "/tmp/.tresk-1000/", "/tmp/.tresk-1000/.", "/tmp/./.tresk-1000",
                            "/tmp/.tresk-1000/x/..", "/var/../tmp/.tresk-1000/"}) {
    EXPECT_TRUE(is_fallback_socket_dir(spelt, 1000)) << spelt;
  }
  // What lies below the directory is not the directory itself.
  EXPECT_FALSE(is_fallback_socket_dir("/tmp/.tresk-1000/x", 1000));
  EXPECT_FALSE(is_fallback_socket_dir("/", 1000));
  EXPECT_FALSE(is_fallback_socket_dir("/tmp/.tresk-1000", 1001));
  // Shares its first characters with uid 1000's directory, which a prefix test would wrongly
  // accept.
  EXPECT_FALSE(is_fallback_socket_dir("/tmp/.tresk-10000", 1000));
  EXPECT_FALSE(is_fallback_socket_dir("/home/u/.tresk", 1000));
}

TEST(SocketPathTest, SocketsInTheFallbackDirectoryNameItHoweverTheirPathIsSpelt) {
  for (const char* socket : {"/tmp/.tresk-1000/tresk.sock", "/tmp//.tresk-1000/s", "/tmp/./.tresk-1000/s",
                             "/tmp/.tresk-1000/x/../s", "/var/../tmp/.tresk-1000/./s"}) {
    SCOPED_TRACE(socket);
    const auto dir = fallback_dir_holding(socket, 1000);
    ASSERT_TRUE(dir.has_value());
    // The result keeps the spelling of the socket's path; it is not the normalised directory.
    EXPECT_EQ(dir->native(), std::filesystem::path(socket).parent_path().native());
  }
  // The first entry is the directory itself, whose parent is /tmp; the second sits one level too
  // deep. "/tmp/tresk-1000/s" lacks the dot, and "tresk.sock" has no parent at all.
  for (const char* socket : {"/tmp/.tresk-1000", "/tmp/.tresk-1000/x/s", "/tmp/.tresk-10000/s", "/home/u/.tresk/s",
                             "/tmp/tresk-1000/s", "tresk.sock", "/run/user/1000/tresk.sock"}) {
    SCOPED_TRACE(socket);
    EXPECT_FALSE(fallback_dir_holding(socket, 1000).has_value());
  }
  EXPECT_FALSE(fallback_dir_holding("/tmp/.tresk-1000/tresk.sock", 1001).has_value());
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary directory.
// `me` serves as the expected owner of what the test creates.
class PrivateDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
  uid_t me = ::getuid();
};

TEST_F(PrivateDirTest, CreatesAMissingDirectoryWithMode0700) {
  const auto dir = tmp / "sock";
  ASSERT_TRUE(ensure_private_dir(dir, me, /*create=*/true));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask removes the file type bits, leaving the permissions and the setuid, setgid and sticky
  // bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A second start finds it and accepts it.
  EXPECT_TRUE(ensure_private_dir(dir, me, /*create=*/true));
  // Without create the directory is only checked, and one that already exists still passes.
  EXPECT_TRUE(ensure_private_dir(dir, me, /*create=*/false));
}

TEST_F(PrivateDirTest, RefusesDirectoriesSomeoneElseCouldControl) {
  const auto good = tmp / "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  const auto link = tmp / "link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const auto file = tmp / "file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }

  // `owner` is the uid passed to the check, and `why` is a part of the message that the refusal
  // must contain.
  struct Case {
    const char* what;
    std::filesystem::path dir;
    mode_t mode;  // 0: leave as made
    uid_t owner;
    std::string why;
  };
  // The wrong owner is simulated by asking for me + 1, since giving a directory away with chown
  // normally needs privileges. The mode rows share `good`, each setting its own bits on it. The
  // link row leaves the mode alone, as chmod would follow the link.
  const Case cases[] = {
      {"symlink to a good dir", link, 0, me, "symbolic link"},
      {"regular file", file, 0, me, "not a directory"},
      {"other owner", good, 0, me + 1, "owned by uid"},
      {"group readable", good, 0750, me, "group or others have access (mode 0750)"},
      {"group search only", good, 0710, me, "mode 0710"},
      {"other search only", good, 0701, me, "mode 0701"},
      {"world writable sticky", good, 01777, me, "mode 1777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(c.dir.c_str(), c.mode), 0);
    }
    // With create set, mkdir meets EEXIST on each of these, and the same checks must still refuse
    // them.
    for (bool create : {false, true}) {
      auto r = ensure_private_dir(c.dir, c.owner, create);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(IoErrc::unsafe_directory));
      EXPECT_NE(r.error().message().find(c.why), std::string::npos) << r.error().message();
      EXPECT_NE(r.error().message().find(c.dir.string()), std::string::npos);
    }
    // Back to an acceptable mode, so that the next case fails for its own reason and not for bits
    // left by this one.
    ASSERT_EQ(::chmod(good.c_str(), 0700), 0);
  }
  // The refusals changed nothing they checked.
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(PrivateDirTest, MissingDirectoryWithoutCreateIsAnIoError) {
  auto r = ensure_private_dir(tmp / "absent", me, /*create=*/false);
  ASSERT_FALSE(r);
  // Here lstat fails, as nothing was created.
  EXPECT_EQ(r.error().io_code(), std::errc::no_such_file_or_directory);

  // Here mkdir itself fails: it makes one level, and the parent "no" does not exist.
  auto nested = ensure_private_dir(tmp / "no" / "parent", me, /*create=*/true);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().io_code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tresk::ipc
