// The agent-session guard through the real program: marker variables, an
// ancestor named like an agent (a copy of `sleep` called `claude`), and no
// controlling terminal. `get` and `breach-check` carry the guard; until
// their arms are in this build the tests skip.
#include <gtest/gtest.h>

#include "drain_pipes.hpp"
#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

bool arm_missing(const Result& r) { return has(r.err, "is not available yet in this build"); }

// Runs tresk as the child of a process whose executable is `parent_exe`,
// which then sleeps until the test kills it. Only the output is known.
Result run_under(const fs::path& parent_exe, const TempHome& home, std::vector<std::string> args,
                 const std::vector<std::string>& env = {}) {
  int out[2], err[2], gate[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(gate, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv_s{TRESK_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = home.env(env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  const std::string exe = parent_exe.string();
  const pid_t agent = ::fork();
  if (agent < 0) std::abort();
  if (agent == 0) {
    const pid_t tool = ::fork();
    if (tool == 0) {
      // Starts once the parent has become the agent: its exec closes the gate.
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      ::execve(TRESK_BIN, argv.data(), envp.data());
      ::_exit(127);
    }
    ::execl(exe.c_str(), "claude", "300", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(gate[0]);
  ::close(gate[1]);
  Result r;
  drain_pipes(out[0], err[0], r.out, r.err, true);
  ::kill(agent, SIGKILL);
  int s = 0;
  ::waitpid(agent, &s, 0);
  return r;
}

TEST(AgentGuard, MarkerVariablesRefuseGetAndBreachCheck) {
  TempHome home;
  Result r = run(home, {"get", "DB"}, {.env = {"CLAUDECODE=", "CLAUDE_CODE_ENTRYPOINT=cli"}});
  if (arm_missing(r)) GTEST_SKIP() << "get is not in this build";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: refusing to print 'DB': this shell belongs to an AI agent session ($CLAUDE_CODE_ENTRYPOINT is "
            "set).\nAgents must reference secrets as {{DB}} inside the command — the value is injected outside the "
            "model's context and scrubbed from output.\nTo view the value yourself, run `tresk get DB` in a regular "
            "terminal or use the Vantrel app.\n");
  r = run(home, {"breach-check"}, {.env = {"CLAUDECODE=1"}});
  if (!arm_missing(r)) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(
        "error: refusing to run a breach check from an AI agent session ($CLAUDECODE is set).\n"))
        << r.err;
  }
}

TEST(AgentGuard, AnAgentAncestorRefusesEvenWithoutMarkers) {
  TempHome home;
  const fs::path claude = home.dir() / "claude";
  fs::copy_file("/bin/sleep", claude);
  fs::permissions(claude, fs::perms::owner_all);
  Result r = run_under(claude, home, {"get", "DB"});
  if (arm_missing(r)) GTEST_SKIP() << "get is not in this build";
  EXPECT_TRUE(r.err.starts_with("error: refusing to print 'DB': this process descends from an AI agent runtime (" +
                                fs::canonical(claude).string() + ").\nClearing $CLAUDECODE does not change that"))
      << r.err;
  r = run_under(claude, home, {"breach-check"});
  if (!arm_missing(r)) {
    EXPECT_EQ(r.err, "error: refusing to run a breach check: this process descends from an AI agent runtime (" +
                         fs::canonical(claude).string() + "). Run it in a regular terminal or use the Vantrel app.\n");
  }
}

TEST(AgentGuard, GetRefusesAPipeAndForceStdoutWithoutATerminal) {
  TempHome home;
  Result r = run(home, {"get", "DB"});
  if (arm_missing(r)) GTEST_SKIP() << "get is not in this build";
  EXPECT_TRUE(r.err.starts_with("error: refusing to print 'DB' to a non-terminal stdout (pipe or redirect).\n"))
      << r.err;
  r = run(home, {"get", "DB", "--force-stdout"});
  EXPECT_TRUE(r.err.starts_with(
      "error: refusing to print 'DB': --force-stdout requires a controlling terminal, and this process has none.\n"))
      << r.err;
}

}  // namespace
}  // namespace tresk::cli::e2e
