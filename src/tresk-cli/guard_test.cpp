/*
 * Tests the agent guard from its small parts upward: name matching and stat parsing on literal
 * text, then the marker variables, then the ancestor walk over real processes. Refusal messages
 * are compared whole, so rewording one in the guard means changing it here. The walk test needs
 * /proc, /bin/sleep and a /tmp that allows running programs, and it ends the processes it starts.
 */
#include "tresk/cli/guard.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tresk/base/testing/scoped_env.hpp"

namespace tresk::cli {
namespace {

TEST(AgentGuard, ExecutableNames) {
  // The part after the last slash or backslash counts, without a final ".exe" and without regard
  // to case: "C:\bin\codex.EXE" becomes "codex".
  for (const char* yes : {"/usr/bin/claude", "/x/CLAUDE", "C:\\bin\\codex.EXE", "cursor-agent", "/a/gemini",
                          "/a/claude-code", "/a/Claude.exe"}) {
    EXPECT_TRUE(is_agent_executable(yes)) << yes;
  }
  // Names must match whole, so "claude-desktop" fails. "/a/claude/" has an empty last part, and
  // ".exe" alone is too short to lose its ending.
  for (const char* no : {"/usr/bin/claude-desktop", "/x/claudecode", "/usr/bin/node", "/a/.exe", "", "/a/claude/",
                         "/a/codex.exe.bak"}) {
    EXPECT_FALSE(is_agent_executable(no)) << no;
  }
}

TEST(AgentGuard, ParentPidFromStat) {
  EXPECT_EQ(parent_pid_from_stat("123 (bash) S 45 123 123 0"), 45u);
  // The command name may hold spaces and parentheses.
  EXPECT_EQ(parent_pid_from_stat("9 (a) b (c)) R 77 1 1"), 77u);
  // The state is present but the line ends before the parent's pid.
  EXPECT_FALSE(parent_pid_from_stat("9 (a) S"));
  EXPECT_FALSE(parent_pid_from_stat("9 (a) S x"));
  EXPECT_FALSE(parent_pid_from_stat("no parentheses 1 2"));
  // Above 4294967295, the largest value 32 bits hold.
  EXPECT_FALSE(parent_pid_from_stat("9 (a) S 99999999999"));
  // Any ASCII white space separates the fields, in runs.
  EXPECT_EQ(parent_pid_from_stat("9 (a)\tS\n\v45\f1"), 45u);
  EXPECT_EQ(parent_pid_from_stat("9 (a)  S \r 45"), 45u);
  EXPECT_FALSE(parent_pid_from_stat("9 (a) S \t\n"));
  // The number stops at the underscore, and a field that is not digits to its end is refused.
  EXPECT_FALSE(parent_pid_from_stat("9 (a) S 4_5 1"));
  EXPECT_FALSE(parent_pid_from_stat("9 (a)"));
}

TEST(AgentGuard, MarkerVariables) {
  {
    // An empty marker counts as not set, so the second one is reported.
    base::testing::ScopedEnv a("CLAUDECODE", "");
    base::testing::ScopedEnv b("CLAUDE_CODE_ENTRYPOINT", "cli");
    EXPECT_EQ(agent_env_detected(), "CLAUDE_CODE_ENTRYPOINT");
  }
  {
    // Any non-empty text counts, even "0", and the first marker in the list wins.
    base::testing::ScopedEnv a("CLAUDECODE", "0");
    base::testing::ScopedEnv b("CLAUDE_CODE_ENTRYPOINT", "cli");
    EXPECT_EQ(agent_env_detected(), "CLAUDECODE");
    auto refused = guard_breach_check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "refusing to run a breach check from an AI agent session ($CLAUDECODE is set).\n"
              "Whether a credential appears in a breach corpus is a fact about its value. Run `tresk breach-check` "
              "in a regular terminal or use the Vantrel app (Health page).");
    // Forcing stdout does not help: the marker is checked before the flag is looked at.
    auto get = guard_get("DB", true);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().message(),
              "refusing to print 'DB': this shell belongs to an AI agent session ($CLAUDECODE is set).\n"
              "Agents must reference secrets as {{DB}} inside the command — the value is injected outside the "
              "model's context and scrubbed from output.\n"
              "To view the value yourself, run `tresk get DB` in a regular terminal or use the Vantrel app.");
  }
  base::testing::ScopedEnv a("CLAUDECODE", std::nullopt);
  base::testing::ScopedEnv b("CLAUDE_CODE_ENTRYPOINT", std::nullopt);
  EXPECT_FALSE(agent_env_detected());
}

// A process whose executable is a copy of `sleep` named `claude`, and a
// child of it: the walk from the child finds the copy.
TEST(AgentGuard, AnAncestorNamedLikeAnAgentIsFound) {
  char pattern[] = "/tmp/tresk-guard-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path dir = pattern;
  std::filesystem::copy_file("/bin/sleep", dir / "claude");
  std::filesystem::permissions(dir / "claude", std::filesystem::perms::owner_all);

  // Carries the tool's pid from the forked process back to the test.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t agent = ::fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    // Becomes `claude`; its child stands for the tool started under it.
    ::close(ready[0]);
    // Forked before execl. The process keeps its pid across execl, so it is still the tool's
    // parent once it has become `claude`.
    const pid_t tool = ::fork();
    if (tool == 0) {
      ::close(ready[1]);
      ::pause();
      ::_exit(0);
    }
    const std::string pid_text = std::to_string(tool) + "\n";
    [[maybe_unused]] auto n = ::write(ready[1], pid_text.data(), pid_text.size());
    ::close(ready[1]);
    const std::string exe = (dir / "claude").string();
    ::execl(exe.c_str(), "claude", "300", nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  // Zero-filled and read one byte short, so the text ends in a NUL for stoul.
  char buf[32] = {};
  ASSERT_GT(::read(ready[0], buf, sizeof buf - 1), 0);
  ::close(ready[0]);
  const auto tool = static_cast<std::uint32_t>(std::stoul(buf));

  // The walk starts at the tool's parent, as agent_ancestor_detected does
  // from the running process.
  std::optional<std::string> found;
  // The pid arrives before execl has run, so the first looks may still see the test's own
  // executable. Up to 1500 tries 20 ms apart allow about 30 seconds.
  for (int i = 0; i < 1500 && !found; ++i) {
    found = agent_ancestor_from(static_cast<std::uint32_t>(agent));
    if (!found) ::usleep(20000);
  }
  ASSERT_TRUE(found);
  // The walk reports the path with links resolved, hence canonical for the directory.
  EXPECT_EQ(*found, (std::filesystem::canonical(dir) / "claude").string());
  // Holds if nothing above the test process is itself named like an agent.
  EXPECT_FALSE(agent_ancestor_from(static_cast<std::uint32_t>(::getpid())));

  ::kill(static_cast<pid_t>(tool), SIGKILL);
  ::kill(agent, SIGKILL);
  // The agent is the test's own child and can be waited for; the tool is the agent's child and
  // cannot.
  int status = 0;
  ::waitpid(agent, &status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tresk::cli
