// The agent-session guard through the real program: marker variables, an
// ancestor named like an agent (a copy of `sleep` called `claude`), and no
// controlling terminal. `get` and `breach-check` carry the guard; until
// their arms are in this build the tests skip.
#include <gtest/gtest.h>

#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

// Starts `get` and `breach-check` under each condition that should stop them and compares the
// refusals with the expected text. No test here creates a vault, so a refusal has to come before a
// missing vault is reported. A missing `get` skips the whole test, while a missing `breach-check`
// drops only its own half.
bool arm_missing(const Result& r) { return has(r.err, "is not available yet in this build"); }

TEST(AgentGuard, MarkerVariablesRefuseGetAndBreachCheck) {
  TempHome home;
  // The first marker is set but empty and does not count; the message has to name the second one,
  // which has a value.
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
  // A real copy is needed: a symbolic link would resolve to the path of `sleep`, and the ancestor
  // would not carry the agent's name.
  fs::copy_file("/bin/sleep", claude);
  fs::permissions(claude, fs::perms::owner_all);
  Result r = run_below(claude, home, {"get", "DB"});
  if (arm_missing(r)) GTEST_SKIP() << "get is not in this build";
  // The expected path is resolved through fs::canonical, so links in the temporary directory's own
  // path do not upset the comparison.
  EXPECT_TRUE(r.err.starts_with("error: refusing to print 'DB': this process descends from an AI agent runtime (" +
                                fs::canonical(claude).string() + ").\nClearing $CLAUDECODE does not change that"))
      << r.err;
  r = run_below(claude, home, {"breach-check"});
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
  // The flag gets past the check on standard output and meets the next condition, a controlling
  // terminal, which this run does not have.
  r = run(home, {"get", "DB", "--force-stdout"});
  EXPECT_TRUE(r.err.starts_with(
      "error: refusing to print 'DB': --force-stdout requires a controlling terminal, and this process has none.\n"))
      << r.err;
}

}  // namespace
}  // namespace tresk::cli::e2e
