// The real `tresk` program: which stream each outcome goes to and the exit
// status it ends with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drain_pipes.hpp"

extern char** environ;

namespace {

// Until `run` fills it in, `status` is -1, a value no finished child can give: exits are 0 to 255
// and signals come out above 128.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` and exactly the environment `env`.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, which is left with just the two
  // copies made by dup2, since those lose the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // With /dev/null as standard input, a command that tries to read gets end of file at once
  // instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv_s{TRESK_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These arrays point into the strings of `argv_s` and `env_s`, so neither vector may grow or
  // change between here and the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  env_s.push_back("HOME=/nonexistent");
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, TRESK_BIN, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  // Both write ends are closed in the parent by now, or end of file would never arrive. Reading
  // comes before waitpid because a child blocked on a full pipe would never exit.
  tresk::cli::e2e::drain_pipes(out[0], err[0], o.out, o.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal is reported the way a shell does it: SIGABRT, signal 6, gives 134.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(TreskProgram, HelpAndVersionGoToStandardOutputWithStatusZero) {
  // `add --help` succeeds although `add` alone is a usage error, so help must win over the check
  // for missing arguments.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-h"}, {"--help"}, {"add", "--help"}, {"help", "field", "set"}, {"daemon", "start", "-h"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << args.front();
    EXPECT_FALSE(o.out.empty());
    EXPECT_TRUE(o.err.empty()) << o.err;
  }
  EXPECT_EQ(run({"--version"}).out, "tresk 1.8.0\n");
}

TEST(TreskProgram, BareCommandsPrintHelpOnStandardErrorWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"field"}, {"audit"}, {"import"}, {"space"}}) {
    // The empty list is the program with no arguments; calling `args.front()` for the failure
    // message, as the other loops do, would be undefined for it.
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_TRUE(has(o.err, "Usage: tresk")) << o.err;
    EXPECT_TRUE(has(o.err, "Commands:")) << o.err;
  }
}

TEST(TreskProgram, UsageErrorsGoToStandardErrorWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"add"},
                                                                {"add", "DB", "--kind", "Login"},
                                                                {"status", "--version"},
                                                                {"bogus"},
                                                                {"install", "--uninstall"},
                                                                {"history", "restore", "DB", "-1"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << args.front();
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
    // The leading newline demands that the usage text start on a line of its own, after the error.
    EXPECT_TRUE(has(o.err, "\nUsage: tresk")) << o.err;
  }
}

// A command that cannot do its work says so and fails; it never pretends.
TEST(TreskProgram, CommandsThatCannotRunFail) {
  const Outcome o = run({"setup"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
  EXPECT_EQ(o.err,
            "error: the daemon is not running — start it with `tresk install` (or `tresk daemon start`), then run "
            "`tresk setup` again\n");
}

TEST(TreskProgram, ThePassphraseNeverShows) {
  const Outcome help = run({"--help"}, {"TRESK_PASSPHRASE=s3cret-env", "TRESK_VAULT_PATH=/a/v.tresk"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "[env: TRESK_PASSPHRASE]"));
  EXPECT_TRUE(has(help.out, "[env: TRESK_VAULT_PATH=/a/v.tresk]"));
  EXPECT_FALSE(has(help.out, "s3cret"));
  EXPECT_FALSE(has(help.out, "passphrase-stdin"));
  // The value starts with a dash, so the parser rejects it, and the error must not quote it back.
  const Outcome bad = run({"--passphrase", "-s3cret", "status"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(has(bad.err, "s3cret")) << bad.err;
}

}  // namespace
