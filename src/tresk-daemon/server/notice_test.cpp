#include "server/external.hpp"

#include <sys/stat.h>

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

TEST_F(NoticeTest, MissingFailingOrHangingProgramsOnlyReturn) {
  run(notify("t", "missing"));
  install("exit 3\n");
  run(notify("t", "fails"));
  // Past the timeout the program is killed; the notice never blocks a request.
  install("exec /bin/sleep 600\n");
  run(notify("t", "hangs"));
  SUCCEED();
}

}  // namespace
}  // namespace tresk::daemon::server
