/*
 * Checks how desktop notices and other programs are started, by putting a small shell script named
 * notify-send first in line on a PATH that holds nothing else. Each test writes the script it
 * needs, runs a coroutine to its end on the fixture's io_context, and then reads what the script
 * left in a file or what the runner returned.
 */
#include "server/external.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/run.hpp"
#include "tresk/base/testing/scoped_env.hpp"

namespace tresk::daemon::server {
namespace {

class NoticeTest : public ::testing::Test {
 protected:
  // Can be called repeatedly in a test: opening the stream empties the old script first.
  void install(std::string_view script_body) {
    std::filesystem::create_directories(bin());
    std::ofstream(bin() / "notify-send") << "#!/bin/sh\n" << script_body;
    ::chmod((bin() / "notify-send").c_str(), 0700);
  }
  std::filesystem::path bin() const { return tmp_.path() / "bin"; }
  std::filesystem::path log() const { return tmp_.path() / "args"; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void run(asio::awaitable<void> coro) { testing::run(io_, std::move(coro)); }

  testing::TempDir tmp_;
  // Reads tmp_, so it has to be declared after it. The directory need not exist yet; until
  // `install` runs, no program is found on this PATH.
  base::testing::ScopedEnv path_{"PATH", (tmp_.path() / "bin").string()};
  asio::io_context io_;
};

TEST_F(NoticeTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // Writes each argument in angle brackets on its own line, so an argument split at a space or
  // expanded by a shell would show up as different lines.
  install("for a in \"$@\"; do printf '<%s>\\n' \"$a\" >> '" + log().string() + "'; done\n");
  run(notify_reveal_requested("DB; rm -rf ~ $(id) `id`"));
  run(notify_approval_needed("API", std::string("/work/my app")));
  // Without a working directory the part in brackets about the session is left out entirely.
  run(notify_approval_needed("API", std::nullopt));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "<Vantrel \u2014 reveal requested>",
                         "<Claude asked to show DB; rm -rf ~ $(id) `id`. Open Vantrel to reveal it.>",
                         "<Vantrel \u2014 approval needed>",
                         "<An agent wants to use API (session in /work/my app). Approve in Vantrel.>",
                         "<Vantrel \u2014 approval needed>",
                         "<An agent wants to use API. Approve in Vantrel.>",
                     }));
}

// Carries the result out through a pointer, since the fixture's `run` takes coroutines that return
// nothing. The target has to outlive the run; argv is taken by value so the coroutine owns it.
asio::awaitable<void> run_into(std::expected<base::ProgramResult, std::error_code>* out,
                               std::vector<std::string> argv, base::RunOptions options) {
  *out = co_await base::run_program(std::move(argv), options);
}

TEST_F(NoticeTest, ProgramsAreRunWithTheirStatusAndOutputAndKilledPastTheirTime) {
  auto run_one = [&](std::vector<std::string> argv, std::chrono::milliseconds timeout, bool capture) {
    // Begins as an error and is overwritten by run_into.
    std::expected<base::ProgramResult, std::error_code> result = std::unexpected(std::error_code());
    run(run_into(&result, std::move(argv), {.timeout = timeout, .capture_output = capture}));
    return result;
  };

  // A program that cannot be found gives an error, whereas one that runs and exits with 3 gives a
  // result holding that status.
  EXPECT_FALSE(run_one({"no-such-program-here"}, std::chrono::seconds(30), false));

  install("exit 3\n");
  auto failed = run_one({"notify-send"}, std::chrono::seconds(30), false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_status, 3);

  // Output is captured up to its cap, and only when asked for.
  install("printf 'hello'; /usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' x\n");
  auto captured = run_one({"notify-send"}, std::chrono::seconds(30), true);
  ASSERT_TRUE(captured);
  EXPECT_TRUE(captured->output_overflow);
  // The script writes 5 + 100,000 bytes, of which 64 * 1024 = 65,536 are kept. The "hellox" check
  // shows that it is the beginning that survives.
  EXPECT_EQ(captured->out.size(), 64u * 1024u);
  EXPECT_TRUE(captured->out.view().starts_with("hellox"));
  auto uncaptured = run_one({"notify-send"}, std::chrono::seconds(30), false);
  ASSERT_TRUE(uncaptured);
  EXPECT_EQ(uncaptured->exit_status, 0);
  EXPECT_TRUE(uncaptured->out.empty());

  // Past its time the program is killed and reaped: nothing is left running.
  const auto pid_file = tmp_.path() / "pid";
  // The shell notes its pid and exec then turns that same process into sleep, so the number in the
  // file is that of the program the timeout has to end.
  install("echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600\n");
  // Long enough for the script to write its pid, and far short of the 600 seconds it would sleep.
  auto slow = run_one({"notify-send"}, std::chrono::milliseconds(300), true);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), std::errc::timed_out);
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Signal 0 delivers nothing and just asks whether the process exists. One that was killed but
  // not waited for would still be found, so ESRCH proves both.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(NoticeTest, AMissingOrFailingNotifierChangesNothing) {
  // No script is installed yet, so there is nothing to run and nothing to log; the call still has
  // to finish normally.
  run(notify("t", "missing"));
  install("printf '%s\\n' \"$1|$2\" >> '" + log().string() + "'; exit 3\n");
  run(notify("title", "fails"));
  // The one line comes from the second notice: its script did run, and its exit status of 3 did
  // not surface as an error.
  EXPECT_EQ(lines(), std::vector<std::string>{"title|fails"});
}

}  // namespace
}  // namespace tresk::daemon::server
