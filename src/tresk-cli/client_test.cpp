// The daemon client's file rules and the line-end rules of the prompts.
#include <gtest/gtest.h>

#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {
namespace {

// The extension is replaced when the socket has one and appended when it has none, hence "sock"
// giving "sock.pid".
TEST(DaemonFiles, PidAndLogFilesSitBesideTheSocket) {
  EXPECT_EQ(pid_file_path("/run/user/1/tresk.sock"), "/run/user/1/tresk.pid");
  EXPECT_EQ(log_file_path("/run/user/1/tresk.sock"), "/run/user/1/tresk.log");
  EXPECT_EQ(pid_file_path("/tmp/x/sock"), "/tmp/x/sock.pid");
  EXPECT_EQ(log_file_path("/tmp/x/sock"), "/tmp/x/sock.log");
}

TEST(DaemonFiles, SocketPathRule) {
  {
    base::testing::ScopedEnv s("TRESK_SOCKET", "/tmp/custom.sock");
    EXPECT_EQ(socket_path(), "/tmp/custom.sock");
  }
  {
    // An empty value is used as it is and counts as not reachable.
    base::testing::ScopedEnv s("TRESK_SOCKET", "");
    EXPECT_EQ(socket_path(), "");
    EXPECT_FALSE(daemon_reachable());
  }
  // With the override unset, the runtime directory decides. The blocks above end the life of their
  // own settings before these two are made.
  base::testing::ScopedEnv s("TRESK_SOCKET", std::nullopt);
  base::testing::ScopedEnv x("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(socket_path(), "/run/user/4242/tresk.sock");
}

// The test's own process is alive and readable but runs another executable. Zero and negative
// numbers must be turned down because kill() takes them as process groups, not as one process.
TEST(DaemonFiles, ProcessesAreRecognisedByTheirExecutable) {
  EXPECT_FALSE(is_treskd_process(::getpid()));
  EXPECT_FALSE(is_treskd_process(0));
  EXPECT_FALSE(is_treskd_process(-5));
}

// None of these files has to exist: the comparison resolves as much of a path as is there and
// tidies the rest by its text.
TEST(DaemonFiles, SameVaultPathSeesThroughRelativeForms) {
  const auto here = std::filesystem::current_path();
  EXPECT_TRUE(same_vault_path("v.tresk", here / "v.tresk"));
  EXPECT_TRUE(same_vault_path(here / "a" / ".." / "v.tresk", here / "v.tresk"));
  EXPECT_FALSE(same_vault_path("/tmp/a.tresk", "/tmp/b.tresk"));
}

// Any run of CR and LF at the end goes, in whatever order, while spaces and inner line ends stay,
// as they may belong to the passphrase.
TEST(PromptLines, PassphraseLinesLoseEveryTrailingLineEnd) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"pw\r\n", "pw"}, {"pw\n\n\r", "pw"}, {"  pw  \n", "  pw  "}, {"\n", ""},
                                         {"a\nb\n", "a\nb"}}) {
    base::SecretString line(c.in);
    trim_passphrase_line(line);
    EXPECT_EQ(line.view(), c.out) << c.in;
  }
}

// Takes off one LF, or one CRLF pair, and nothing more. A CR without an LF after it is data, so
// "a\r\r\n" keeps its first CR, and bytes that are not UTF-8 pass through unchanged.
TEST(PromptLines, PipedValuesLoseOneLineEnd) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"v\n\n", "v\n"}, {"v\r", "v\r"}, {"v\r\n", "v"}, {"", ""},
                                         {"\xff\xfe\n", "\xff\xfe"}, {"a\r\r\n", "a\r"}}) {
    auto value = base::to_secret_bytes(c.in);
    trim_piped_value(value);
    EXPECT_EQ(base::as_view(value), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tresk::cli
