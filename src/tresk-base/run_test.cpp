/*
 * Starts real shell programs through run_program and its blocking form, then checks the result,
 * the captured text and which processes are left. The group tests share one pattern: family starts
 * a shell with a background sleep and writes both ids to a ready file, the appearance of that file
 * sets off the stop or cancellation, and read_family recovers the ids to see that both are gone.
 * The FindOnPath tests change PATH and the working directory for the whole process, so both have
 * to be put back for whatever runs next.
 */
#include "tresk/base/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/child_process.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::base {
namespace {

namespace fs = std::filesystem;
using testing::process_ended;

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
  // Parsed as a number because some versions of wc pad the count with blanks.
  EXPECT_EQ(std::stoi(std::string(r->out.view())), 0);
}

// These descriptors would survive an exec, so only the runner's own closing of everything from 3
// up can make the shell print "shut" twice.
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
  // A program ended by a signal has no exit status, so the field keeps its initial -1.
  EXPECT_EQ(killed->exit_status, -1);
  EXPECT_EQ(killed->signal, SIGTERM);

  // A time limit is reported as an error, not as a result carrying a signal.
  auto slow = run_program_blocking({"sleep", "600"}, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), std::errc::timed_out);

  // Too much output is still a result, with the flag set and the start kept: if the first read
  // brings 4096 bytes, 1000 are appended and reading stops.
  auto chatty = run_program_blocking({"sh", "-c", "yes"}, {.capture_output = true, .max_output = 1000});
  ASSERT_TRUE(chatty);
  EXPECT_TRUE(chatty->output_overflow);
  EXPECT_EQ(chatty->out.size(), 1000u);
  EXPECT_TRUE(chatty->out.view().starts_with("y\ny\n"));

  auto missing = run_program_blocking({"tresk-no-such-program-here"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // An empty argument list is refused before argv[0] is looked at.
  EXPECT_FALSE(run_program_blocking({}, {}));
}


// A program that starts a helper of its own, writes both ids to `ready` and
// waits; `extra` runs first (a trap, say).
std::vector<std::string> family(const fs::path& ready, const std::string& extra = "") {
  // The ids go to a temporary file that is then renamed, so whoever sees `ready` sees both of
  // them. The final wait keeps the shell alive as group leader. A signal ignored through `extra`
  // is ignored by the sleep as well, since children inherit that.
  return {"sh", "-c",
          extra + "sleep 600 & echo $$ $! > " + ready.string() + ".tmp; mv " + ready.string() + ".tmp " +
              ready.string() + "; wait"};
}

std::pair<pid_t, pid_t> read_family(const fs::path& ready) {
  std::ifstream in(ready);
  // If the file cannot be opened both stay -1, which the callers' checks for ids above 0 catch.
  pid_t a = -1, b = -1;
  in >> a >> b;
  return {a, b};
}

TEST(RunProgram, StopEndsTheWholeGroup) {
  // Without and with captured output, and with a member that ignores
  // SIGTERM: the grace runs out and SIGKILL ends it.
  struct Case {
    bool capture;
    std::string extra;
  };
  // Without capture, the polling in reap notices the stop. With capture, the guard timer first
  // cancels the pending read, and reap then ends the group.
  const Case cases[] = {{false, ""}, {true, ""}, {true, "trap '' TERM; "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra + (c.capture ? "captured" : "not captured"));
    testing::TempDir dir("tresk-run");
    const fs::path ready = dir / "ready";
    RunOptions options{.capture_output = c.capture, .own_process_group = true,
                       .kill_grace = std::chrono::milliseconds(200)};
    // Asked again at every poll, so the stop fires only once both processes exist and their ids
    // are on disk.
    options.stop = [&] { return fs::exists(ready); };
    auto r = run_program_blocking(family(ready, c.extra), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::operation_canceled);
    const auto [shell, helper] = read_family(ready);
    ASSERT_GT(shell, 0);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(process_ended(shell));
    // The helper is the shell's child, not the runner's; only a signal to the whole group reaches
    // it.
    EXPECT_TRUE(process_ended(helper));
    // The shell was reaped by the runner.
    EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
  }
}

TEST(RunProgram, TimeLimitEndsTheGroupToo) {
  testing::TempDir dir("tresk-run");
  const fs::path ready = dir / "ready";
  auto r = run_program_blocking(family(ready), {.timeout = std::chrono::milliseconds(300),
                                                .own_process_group = true,
                                                .kill_grace = std::chrono::milliseconds(200)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::timed_out);
  // On a slow machine the limit can pass before the shell has written its ids, and then there is
  // nothing to look up.
  if (fs::exists(ready)) {
    const auto [shell, helper] = read_family(ready);
    EXPECT_TRUE(process_ended(shell));
    EXPECT_TRUE(process_ended(helper));
  }
  // A stop that never fires leaves a quick program alone.
  RunOptions options{.capture_output = true, .own_process_group = true};
  // Having a stop at all makes the guard wake every poll and re-arm itself until the output ends.
  options.stop = [] { return false; };
  auto quick = run_program_blocking({"sh", "-c", "echo ok"}, options);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->exit_status, 0);
  EXPECT_EQ(quick->out.view(), "ok\n");
}

TEST(RunProgram, CancellationEndsTheProgramAndIsRestoredForTheCaller) {
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    testing::TempDir dir("tresk-run");
    const fs::path ready = dir / "ready";
    asio::io_context io(1);
    asio::cancellation_signal signal;
    // The outer optional tells whether run_program returned at all, the inner expected what it
    // returned.
    std::optional<std::expected<ProgramResult, std::error_code>> got;
    bool throws_after = false;
    std::exception_ptr failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          got = co_await run_program(family(ready), {.capture_output = capture, .own_process_group = true,
                                                     .kill_grace = std::chrono::milliseconds(200),
                                                     .end_on_cancel = true});
          // run_program turns throwing off while it waits on the child; true here shows the
          // caller's setting came back.
          throws_after = co_await asio::this_coro::throw_if_cancelled();
        },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { failure = e; }));
    // The signal is sent from the runtime once the family is up.
    std::function<void()> poll = [&] {
      if (fs::exists(ready)) {
        signal.emit(asio::cancellation_type::all);
        // Not posting again lets the context run out of work, so run_for can return early.
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The lambda refers to poll itself, which therefore has to outlive run_for.
      asio::post(io, poll);
    };
    asio::post(io, poll);
    // Bounded, so that a hang shows up as an empty `got` instead of blocking the test run.
    io.run_for(std::chrono::seconds(60));
    // The cancellation must arrive as an error value; an exception would mean a wait was abandoned
    // midway.
    EXPECT_FALSE(failure);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), std::errc::operation_canceled);
    EXPECT_TRUE(throws_after);
    const auto [shell, helper] = read_family(ready);
    EXPECT_TRUE(process_ended(shell));
    EXPECT_TRUE(process_ended(helper));
  }
}

class FindOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's directories.
    dir_ = fs::temp_directory_path() / ("tresk-path-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "other");
    std::ofstream(dir_ / "bin" / "tool") << "#!/bin/sh\n";
    fs::permissions(dir_ / "bin" / "tool", fs::perms::owner_all);
    std::ofstream(dir_ / "other" / "plain") << "x";
    // Directories normally carry the execute bit, so only the regular file check can rule this one
    // out.
    fs::create_directories(dir_ / "other" / "adir");
    const char* old = std::getenv("PATH");
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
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
  // This path does exist relative to `other`, but a name with a slash is refused before any
  // directory is searched.
  EXPECT_EQ(find_on_path("../bin/tool"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  // An empty entry never means the working directory.
  const auto cwd = fs::current_path();
  // The tool now lies in the working directory, so an empty entry read as "here" would find it.
  fs::current_path(dir_ / "bin");
  ::setenv("PATH", ":", 1);
  EXPECT_EQ(find_on_path("tool"), std::nullopt);
  // Nor does the runner start it from there.
  auto run = run_program_blocking({"tool"}, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::no_such_file_or_directory);
  // Leaves the directory before TearDown removes it.
  fs::current_path(cwd);
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  run = run_program_blocking({"tool"}, {});
  ASSERT_TRUE(run) << run.error().message();
  // The script has no commands after its first line, so the shell exits with 0.
  EXPECT_EQ(run->exit_status, 0);
}

}  // namespace
}  // namespace tresk::base
