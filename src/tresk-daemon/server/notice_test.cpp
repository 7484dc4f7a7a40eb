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
#include "tresk/base/testing/scoped_env.hpp"

namespace tresk::daemon::server {
namespace {

class NoticeTest : public ::testing::Test {
 protected:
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
  base::testing::ScopedEnv path_{"PATH", (tmp_.path() / "bin").string()};
  asio::io_context io_;
};

TEST_F(NoticeTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  install("for a in \"$@\"; do printf '<%s>\\n' \"$a\" >> '" + log().string() + "'; done\n");
  run(notify_reveal_requested("DB; rm -rf ~ $(id) `id`"));
  run(notify_approval_needed("API", std::string("/work/my app")));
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

asio::awaitable<void> run_into(std::optional<ProgramResult>* out, std::vector<std::string> argv,
                               std::chrono::milliseconds timeout, bool capture) {
  *out = co_await run_program(std::move(argv), timeout, capture);
}

TEST_F(NoticeTest, ProgramsAreRunWithTheirStatusAndOutputAndKilledPastTheirTime) {
  auto run_one = [&](std::vector<std::string> argv, std::chrono::milliseconds timeout, bool capture) {
    std::optional<ProgramResult> result;
    run(run_into(&result, std::move(argv), timeout, capture));
    return result;
  };

  EXPECT_FALSE(run_one({"no-such-program-here"}, std::chrono::seconds(30), false));

  install("exit 3\n");
  auto failed = run_one({"notify-send"}, std::chrono::seconds(30), false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_status, 3);

  // Output is captured up to its cap, and only when asked for.
  install("printf 'hello'; /usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' x\n");
  auto captured = run_one({"notify-send"}, std::chrono::seconds(30), true);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->exit_status, 0);
  EXPECT_EQ(captured->out.size(), 64u * 1024u);
  EXPECT_TRUE(captured->out.starts_with("hellox"));
  EXPECT_EQ(run_one({"notify-send"}, std::chrono::seconds(30), false).value_or(ProgramResult{}).out, "");

  // Past its time the program is killed and reaped: nothing is left running.
  const auto pid_file = tmp_.path() / "pid";
  install("echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600\n");
  EXPECT_FALSE(run_one({"notify-send"}, std::chrono::milliseconds(300), true));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(NoticeTest, AMissingOrFailingNotifierChangesNothing) {
  run(notify("t", "missing"));
  install("printf '%s\\n' \"$1|$2\" >> '" + log().string() + "'; exit 3\n");
  run(notify("title", "fails"));
  EXPECT_EQ(lines(), std::vector<std::string>{"title|fails"});
}

}  // namespace
}  // namespace tresk::daemon::server
