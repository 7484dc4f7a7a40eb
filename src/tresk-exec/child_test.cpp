/*
 * Tests the parts of running a child that need no child: the search for a program and the
 * translation of wait statuses. The search runs on real files in a temporary directory, because it
 * depends on file type and permission bits.
 */
#include "tresk/exec/child.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::exec {
namespace {

using base::testing::TempDir;

// The mode is set with chmod after writing, so the umask does not affect it.
void make_file(const std::filesystem::path& p, mode_t mode) {
  std::ofstream(p) << "#!/bin/sh\n";
  ::chmod(p.c_str(), mode);
}

TEST(FindProgram, SearchesTheGivenPathList) {
  TempDir dir("tresk-exec-path");
  const auto a = dir / "a", b = dir / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  make_file(a / "tool", 0644);  // not executable: passed over
  make_file(b / "tool", 0755);
  std::filesystem::create_directories(a / "dir-not-file");

  EXPECT_EQ(find_program("tool", a.string() + ":" + b.string()), (b / "tool").string());
  // The only match lacks execute permission, which is reported differently from no match at all.
  EXPECT_TRUE(find_program("tool", a.string()).error() == std::errc::permission_denied);
  EXPECT_TRUE(find_program("tool", "/nonexistent").error() == std::errc::no_such_file_or_directory);
  // A directory is skipped for not being a regular file and does not count as a denied match.
  EXPECT_TRUE(find_program("dir-not-file", a.string()).error() == std::errc::no_such_file_or_directory);
  EXPECT_TRUE(find_program("", b.string()).error() == std::errc::no_such_file_or_directory);
  // A name with a slash is used as it is.
  EXPECT_EQ(find_program("./x/tool", ""), "./x/tool");
}

TEST(ExitStatus, SignalsBecomeOne) {
  const struct {
    int wait_status;
    int exit_status;
  } cases[] = {{0, 0}, {42 << 8, 42}, {255 << 8, 255}, {SIGKILL, 1}, {SIGTERM, 1}, {SIGSEGV | 0x80, 1}};
  for (const auto& c : cases) EXPECT_EQ(exit_status_of(c.wait_status), c.exit_status) << c.wait_status;
}

}  // namespace
}  // namespace tresk::exec
