#include "tresk/base/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

namespace fs = std::filesystem;

TEST(RunProgram, CapturesOutputAndStatus) {
  auto r = run_program_blocking({"sh", "-c", "printf 'a b'; exit 3"}, {.capture_output = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->signal, 0);
  EXPECT_EQ(r->out.view(), "a b");

  // Output not asked for goes nowhere; standard input is empty.
  r = run_program_blocking({"sh", "-c", "cat; echo done"}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_TRUE(r->out.empty());
  r = run_program_blocking({"sh", "-c", "wc -c"}, {.capture_output = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::stoi(std::string(r->out.view())), 0);
}

TEST(RunProgram, InheritsNoDescriptorBeyondTheStandardThree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // no close-on-exec on purpose
  const std::string probe = "for f in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                            "; do [ -e /proc/self/fd/$f ] && printf open || printf shut; done";
  auto r = run_program_blocking({"sh", "-c", probe}, {.capture_output = true});
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.view(), "shutshut");
}

TEST(RunProgram, ReportsHowTheProgramEnded) {
  auto killed = run_program_blocking({"sh", "-c", "kill -TERM $$"}, {});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_status, -1);
  EXPECT_EQ(killed->signal, SIGTERM);

  auto slow = run_program_blocking({"sleep", "600"}, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), std::errc::timed_out);

  auto chatty = run_program_blocking({"sh", "-c", "yes"}, {.capture_output = true, .max_output = 1000});
  ASSERT_TRUE(chatty);
  EXPECT_TRUE(chatty->output_overflow);
  EXPECT_EQ(chatty->out.size(), 1000u);
  EXPECT_TRUE(chatty->out.view().starts_with("y\ny\n"));

  auto missing = run_program_blocking({"tresk-no-such-program-here"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(run_program_blocking({}, {}));
}

class FindOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tresk-path-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "other");
    std::ofstream(dir_ / "bin" / "tool") << "#!/bin/sh\n";
    fs::permissions(dir_ / "bin" / "tool", fs::perms::owner_all);
    std::ofstream(dir_ / "other" / "plain") << "x";
    fs::create_directories(dir_ / "other" / "adir");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(FindOnPath, FindsExecutableFilesOnly) {
  ::setenv("PATH", ("::" + (dir_ / "other").string() + ":" + (dir_ / "bin").string()).c_str(), 1);
  EXPECT_EQ(find_on_path("tool"), dir_ / "bin" / "tool");
  EXPECT_EQ(find_on_path("plain"), std::nullopt);  // not executable
  EXPECT_EQ(find_on_path("adir"), std::nullopt);   // a directory
  EXPECT_EQ(find_on_path("../bin/tool"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  // An empty entry never means the working directory.
  const auto cwd = fs::current_path();
  fs::current_path(dir_ / "bin");
  ::setenv("PATH", ":", 1);
  EXPECT_EQ(find_on_path("tool"), std::nullopt);
  // Nor does the runner start it from there.
  auto run = run_program_blocking({"tool"}, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::no_such_file_or_directory);
  fs::current_path(cwd);
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  run = run_program_blocking({"tool"}, {});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_status, 0);
}

}  // namespace
}  // namespace tresk::base
