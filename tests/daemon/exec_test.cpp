// tresk-exec against a real treskd: placeholders resolved into a command's
// words, environment and rendered files, its output masked as it streams,
// exit statuses passed on, rendered files gone on every way out, capture
// into the vault, and the hook queries. `tresk run` and `tresk capture` go
// through the real tresk-exec.
#include <signal.h>

#include <gtest/gtest.h>

#include "daemon/vault_daemon.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;

// VaultDaemonTest's daemon stores this as API_KEY in SetUp. It has 24 bytes, so its base64 form is
// 32 characters with no padding, which the split-write test cuts into two halves of 16.
constexpr std::string_view kValue = "sk-live-4f8Qz1x9Lm2Nw7Vb";

// Each test runs a command through start() and finish(), or exec() for both. Since out_ and err_
// name the files of the latest start(), finish a run before starting the next, or finish() reads
// the wrong output.
class ExecE2E : public VaultDaemonTest {
 protected:
  // The base class has to come first, since add() needs its running daemon and unlocked vault.
  void SetUp() override {
    VaultDaemonTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on with a broken daemon.
    if (HasFatalFailure()) return;
    work_ = d_.root() / "work";
    fs::create_directories(work_);
    add("API_KEY", kValue);
  }

  // Builds the environment for one run. The PATH starts with the directory of the tresk-exec under
  // test, so a lookup by name finds that one ahead of any in the system directories.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{
        {"HOME", d_.home().string()},
        {"PATH", fs::path(TRESK_EXEC_BIN).parent_path().string() + ":/usr/bin:/bin"},
        {"TRESK_SOCKET", d_.socket_path().string()},
        {"NO_COLOR", "1"},
    };
    // Assigned last, so a test can replace a default as well as add to it, as when TRESK_SOCKET is
    // pointed at another socket.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Starts `argv` (tresk-exec unless it names another program) with its
  // output in files.
  Process start(std::vector<std::string> argv, std::map<std::string, std::string> extra = {}) {
    // The empty check guards argv[0]. An empty list thus becomes tresk-exec with no arguments,
    // which the usage test relies on, and a list starting with "sh" or "--render" gets tresk-exec
    // put in front.
    if (argv.empty() || (argv[0] != TRESK_BIN && argv[0] != TRESK_EXEC_BIN)) argv.insert(argv.begin(), TRESK_EXEC_BIN);
    // A new number for each run keeps the output of an earlier one from being read as this one's.
    const auto n = std::to_string(++runs_);
    out_ = d_.root() / ("exec-" + n + ".out");
    err_ = d_.root() / ("exec-" + n + ".err");
    auto p = Process::spawn(argv, env(std::move(extra)), out_, err_);
    if (!p) {
      // ADD_FAILURE rather than an ASSERT macro, because those return without a value and this
      // function must return a Process.
      ADD_FAILURE() << "could not start " << argv[0];
      return Process{};
    }
    return *p;
  }

  // Waits up to 60 seconds, then kills. The output is read only after that, so it is not cut off
  // halfway through a run. A timeout gives status -1, which matches none of the statuses the tests
  // expect.
  RunResult finish(Process& p) {
    RunResult r;
    auto status = p.wait(std::chrono::seconds(60));
    if (!status) p.kill_now();
    r.status = status.value_or(-1);
    r.out = read_text(out_);
    r.err = read_text(err_);
    return r;
  }

  RunResult exec(std::vector<std::string> argv, std::map<std::string, std::string> extra = {}) {
    Process p = start(std::move(argv), std::move(extra));
    return finish(p);
  }

  fs::path file(const std::string& name) const { return work_ / name; }

  fs::path work_;
  // Set by start(). The signal test also polls out_ while the child is still running.
  fs::path out_, err_;
  int runs_ = 0;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The child writes what it received to files, which nobody masks, and echoes the same value to its
// streams. The files prove that the real value arrived, the streams that it was masked on the way
// out.
TEST_F(ExecE2E, TreskRunMasksTheValueThatReachesTheChild) {
  const std::string script = "printf %s \"$1\" > '" + file("argv").string() + "'; printf %s \"$TOKEN\" > '" +
                             file("env").string() + "'; echo \"key={{API_KEY}}\"; echo \"err {{API_KEY}}\" >&2";
  // The "sh" after the script becomes $0, which makes the placeholder $1.
  auto r = exec({TRESK_BIN, "run", "--", "sh", "-c", script, "sh", "{{API_KEY}}"}, {{"TOKEN", "t={{API_KEY}}"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "key=[REDACTED:API_KEY]\n");
  EXPECT_EQ(r.err, "err [REDACTED:API_KEY]\n");
  EXPECT_EQ(read_text(file("argv")), kValue);
  EXPECT_EQ(read_text(file("env")), "t=" + std::string(kValue));
  // The placeholder occurs four times, twice in the script and once each in the argument and
  // TOKEN, yet the run leaves one resolve entry.
  EXPECT_EQ(audit_count("resolve", "API_KEY", "ok"), 1u);
}

// The script carries the base64 halves as plain text. Its one placeholder, in the last printf, is
// what brings API_KEY into the run, and its value must be masked in encoded form too.
TEST_F(ExecE2E, EncodedValuesSplitAcrossWritesAreMasked) {
  const std::string b64 = base::base64_encode(kValue);
  const std::string half = b64.substr(0, b64.size() / 2), rest = b64.substr(b64.size() / 2);
  // The halves leave in two writes, the second a moment later, and the
  // whole thing again after 200 KB of filler so that it straddles reads.
  const std::string script = "printf 'a:%s' '" + half + "'; sleep 0.2; printf '%s\\n' '" + rest +
                             "'; head -c 200000 /dev/zero | tr '\\0' x; printf '%s\\n' \"$(printf %s '{{API_KEY}}' | "
                             "base64)\"";
  auto r = exec({"sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("a:[REDACTED:API_KEY]\nxxx")) << r.out.substr(0, 80);
  EXPECT_TRUE(r.out.ends_with("x[REDACTED:API_KEY]\n")) << r.out.substr(r.out.size() - 80);
  EXPECT_FALSE(contains(r.out, half));
  // The exact size shows that masking neither lost nor repeated filler: 200000 bytes plus 2 + 18 +
  // 1 for the first line and 18 + 1 for the last marker, 200040 in all.
  EXPECT_EQ(r.out.size(), 200000 + std::string("a:[REDACTED:API_KEY]\n[REDACTED:API_KEY]\n").size());
}

// A child's own exit status is passed on, death by a signal becomes 1, and a failure to start the
// program is 2.
TEST_F(ExecE2E, ExitStatusesPassThrough) {
  const struct {
    std::string script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 42", 42}, {"kill -KILL $$", 1}, {"kill -TERM $$", 1}};
  for (const auto& c : cases) {
    // The placeholder sits in a shell comment, so the run must resolve it while the script's
    // behaviour stays the same.
    auto r = exec({"sh", "-c", c.script + " # {{API_KEY}}"});
    EXPECT_EQ(r.status, c.status) << c.script << ": " << r.err;
  }
  // No placeholder at all: no daemon needed.
  auto r = exec({"sh", "-c", "echo plain; exit 3"}, {{"TRESK_SOCKET", (d_.root() / "nothing.sock").string()}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "plain\n");
  auto missing = exec({"no-such-program-{{API_KEY}}"});
  EXPECT_EQ(missing.status, 2);
  // The message shows the program name with its placeholder, not the resolved value.
  EXPECT_EQ(missing.err, "tresk-exec: spawn no-such-program-{{API_KEY}}: No such file or directory\n");
}

TEST_F(ExecE2E, RenderedFilesArePrivateAndGoneAfterTheRun) {
  write_text(file("tpl"), "token={{API_KEY}}\n");
  const std::string dest = file("rendered.env").string();
  // While the file exists, the child records its mode, copies it where no masking applies, and
  // prints it to the masked output.
  auto r = exec({"--render", file("tpl").string() + ":" + dest, "sh", "-c",
                 "stat -c %a '" + dest + "' > '" + file("mode").string() + "'; cp '" + dest + "' '" +
                     file("copy").string() + "'; cat '" + dest + "'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(file("mode")), "600\n");
  EXPECT_EQ(read_text(file("copy")), "token=" + std::string(kValue) + "\n");
  EXPECT_EQ(r.out, "token=[REDACTED:API_KEY]\n");
  EXPECT_FALSE(fs::exists(dest));

  // A child that removed the file itself: one warning, same status.
  r = exec({"--render", file("tpl").string() + ":" + dest, "sh", "-c", "rm '" + dest + "'; exit 5"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "tresk-exec: WARNING: could not remove rendered file " + dest + ": No such file or directory\n");
}

TEST_F(ExecE2E, RenderRefusesWhatExistsAndCleansUpEarlierFiles) {
  write_text(file("tpl"), "{{API_KEY}}");
  // The child would create the marker, so its absence shows that the child never ran.
  const fs::path first = file("first"), marker = file("ran");
  const std::string child = "touch '" + marker.string() + "'";
  write_text(file("taken"), "keep me");
  fs::create_symlink(file("nowhere"), file("dangling"));
  // Three ways for the second destination to be taken: a regular file, a symlink to nothing, and
  // the file that this same run has just rendered as its first.
  for (const auto& blocked : {file("taken"), file("dangling"), first}) {
    auto r = exec({"--render", file("tpl").string() + ":" + first.string(), "--render",
                   file("tpl").string() + ":" + blocked.string(), "sh", "-c", child});
    EXPECT_EQ(r.status, 2) << blocked;
    EXPECT_EQ(r.err, "tresk-exec: creating " + blocked.string() +
                         " (refusing to overwrite an existing file — --render destinations are ephemeral by contract): "
                         "File exists\n");
    // The first file was already written when the second was refused, so the failing run must
    // remove it. The next round also needs the path free.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(marker));
  }
  EXPECT_EQ(read_text(file("taken")), "keep me");
  // Creating through the dangling link would have made its target.
  EXPECT_FALSE(fs::exists(file("nowhere")));
  auto r = exec({"--render", file("missing-tpl").string() + ":" + first.string(), "true"});
  EXPECT_EQ(r.err, "tresk-exec: reading --render template " + file("missing-tpl").string() +
                       ": No such file or directory\n");
}

TEST_F(ExecE2E, SignalsReachTheChildAndRenderedFilesGo) {
  write_text(file("tpl"), "{{API_KEY}}");
  const std::string dest = file("live").string();
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // With exec, sleep takes the place of the shell, so the signal hits the child itself and no
    // shell is left waiting for it.
    Process p = start({"--render", file("tpl").string() + ":" + dest, "sh", "-c", "echo ready; exec sleep 120"});
    // "ready" proves that the child is up before the signal is sent. Checking exited() ends the
    // wait early if the run has already failed.
    ASSERT_TRUE(eventually([&] { return read_text(out_) == "ready\n" || p.exited(); })) << read_text(err_);
    ASSERT_TRUE(fs::exists(dest));
    ::kill(p.pid, sig);
    auto r = finish(p);
    EXPECT_EQ(r.status, 1) << sig << ": " << r.err;  // the child died of the signal
    EXPECT_FALSE(fs::exists(dest)) << sig;
  }
  // A child that handles the signal and exits on its own terms.
  Process p = start({"--render", file("tpl").string() + ":" + dest, "sh", "-c",
                     "trap 'echo got-term; exit 7' TERM; echo ready; while :; do sleep 0.05; done"});
  // The loop sleeps in short steps because a shell runs its trap only after the foreground command
  // returns.
  ASSERT_TRUE(eventually([&] { return read_text(out_) == "ready\n" || p.exited(); }));
  ::kill(p.pid, SIGTERM);
  auto r = finish(p);
  // Here the status is the one the trap chose, not the 1 of a death by signal.
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "ready\ngot-term\n");
  EXPECT_FALSE(fs::exists(dest));
}

// Each command would touch the marker, so after each refusal its absence shows that the child was
// not started. The cases share one marker because none may create it.
TEST_F(ExecE2E, RefusalsEndTheRunBeforeTheChildStarts) {
  add("GATED", "gated-value-123");
  set_approval("GATED", proto::ApprovalMode::Ask);
  const std::string marker = file("ran").string();
  auto r = exec({"sh", "-c", "touch '" + marker + "' # {{GATED}}"}, {{"TRESK_SESSION", "agent-1"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("tresk-exec: daemon error [ApprovalRequired]: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(marker));

  r = exec({"sh", "-c", "touch '" + marker + "' # {{NOPE}}"});
  EXPECT_TRUE(r.err.starts_with("tresk-exec: daemon error [NotFound]: ")) << r.err;
  EXPECT_FALSE(fs::exists(marker));

  // More placeholders than the daemon registers for a session: their values
  // would reach the agent unmasked.
  std::string many = "touch '" + marker + "'";
  // N0 to N69, none of them in the vault. The error expected below is about registration, not
  // NotFound, so that check must come before a missing name is reported.
  for (int k = 0; k < 70; ++k) many += " {{N" + std::to_string(k) + "}}";
  r = exec({"sh", "-c", many}, {{"TRESK_SESSION", "agent-1"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("tresk-exec: the daemon registered only part of this session's placeholders")) << r.err;
  EXPECT_FALSE(fs::exists(marker));

  // Env files: the file and line are named, the line's text is not.
  write_text(file("bad.env"), "A=1\nsk-live-secret-line\n");
  r = exec({"--env-from", file("bad.env").string(), "sh", "-c", "touch '" + marker + "'"});
  EXPECT_EQ(r.err, "tresk-exec: parsing " + file("bad.env").string() + ": line 2 is not KEY=VALUE\n");
  EXPECT_FALSE(fs::exists(marker));

  // A locked vault.
  ASSERT_TRUE(call(method::Lock{}));
  r = exec({"sh", "-c", "touch '" + marker + "' # {{API_KEY}}"});
  EXPECT_TRUE(r.err.starts_with("tresk-exec: daemon error [Locked]: ")) << r.err;
  EXPECT_FALSE(fs::exists(marker));
}

// Covers quotes removed, a CRLF line ending dropped, a later file winning over an earlier one
// (PLAIN is "two"), and a file winning over the inherited variable (SHADOW is "file").
TEST_F(ExecE2E, EnvFilesSetTheChildsEnvironment) {
  write_text(file("a.env"), "FROM_FILE=\"k {{API_KEY}}\"\nPLAIN=one\r\nSHADOW=file\n");
  write_text(file("b.env"), "PLAIN=two\n");
  auto r = exec({"--env-from", file("a.env").string(), "--env-from", file("b.env").string(), "sh", "-c",
                 "printf '%s|%s|%s' \"$FROM_FILE\" \"$PLAIN\" \"$SHADOW\" > '" + file("seen").string() +
                     "'; echo \"$FROM_FILE\""},
                {{"SHADOW", "inherited"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(file("seen")), "k " + std::string(kValue) + "|two|file");
  EXPECT_EQ(r.out, "k [REDACTED:API_KEY]\n");
}

TEST_F(ExecE2E, CaptureStoresOnlyWhatASuccessfulCommandPrinted) {
  add("ROTATED", "old-value-0001");
  // The old value goes to stderr and the new one to stdout, so both must be masked, although the
  // new one is not yet in the vault when it is printed.
  auto r = exec({TRESK_BIN, "capture", "ROTATED", "--", "sh", "-c",
                 "echo \"old={{ROTATED}}\" >&2; echo '  new-value-0002 '"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The stored value has lost the surrounding spaces and the newline, which leaves the 14 bytes
  // reported below. The passed-on output keeps them.
  EXPECT_EQ(reveal("ROTATED"), "new-value-0002");
  EXPECT_EQ(r.out, "  [REDACTED:ROTATED] \n");
  // The child wrote its line before it ended, yet the capture message comes first, so the child's
  // stderr is expected only after the value has been stored.
  EXPECT_EQ(r.err, "tresk-exec: captured ROTATED (14 bytes) → vault updated\nold=[REDACTED:ROTATED]\n");

  // JSON output.
  r = exec({"--capture", "ROTATED", "--json-path", "data.token", "sh", "-c",
            R"(echo '{"data":{"token":"json-value-0003"}}')"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reveal("ROTATED"), "json-value-0003");
  EXPECT_EQ(r.out, R"({"data":{"token":"[REDACTED:ROTATED]"}})" "\n");

  // A failing command stores nothing, whatever it printed.
  r = exec({"--capture", "ROTATED", "sh", "-c", "echo 'error: token expired'; exit 4"});
  // A failed capture has its own status, 3. The child's 4 appears only in the message.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(reveal("ROTATED"), "json-value-0003");
  EXPECT_EQ(r.err, "tresk-exec: --capture ROTATED: the command exited with status 4; nothing was stored\n");
  // Death by a signal counts as failure too, even though a usable value was printed first.
  r = exec({"--capture", "ROTATED", "sh", "-c", "echo fresh-value; kill -KILL $$"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(reveal("ROTATED"), "json-value-0003");

  // Nothing to extract.
  r = exec({"--capture", "ROTATED", "--json-path", "missing", "sh", "-c", "echo '{}'"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "--capture ROTATED: nothing extracted from the command output")) << r.err;
  // The output still reaches the caller when the capture fails.
  EXPECT_EQ(r.out, "{}\n");
  // The daemon refuses: an empty string is not a value.
  r = exec({"--capture", "ROTATED", "--json-path", "v", "sh", "-c", R"(echo '{"v":""}')"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "tresk-exec: capture of ROTATED did NOT store: daemon error [BadRequest]")) << r.err;
  EXPECT_EQ(reveal("ROTATED"), "json-value-0003");
}

TEST_F(ExecE2E, HookQueriesAgainstARunningAndAStoppedDaemon) {
  add("APP", "app-value-0001");
  // Both --names flags count, lists split at commas, and spaces are dropped. APP.token is known
  // through APP, while "app" is not, because case matters.
  auto r = exec({"--hook-preflight", "--names", "APP.token, app", "--names", "APP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"known":["APP.token","APP"],"unknown":["app"],"unlocked":true})" "\n");
  r = exec({"--taint-check", "--path", "never-rendered"});
  EXPECT_EQ(r.out, R"({"daemon_answered":true,"names":[],"tainted":false})" "\n");
  // Until the daemon serves browser taints, the answer is the refusal's.
  const std::string unknown_tab =
      R"({"daemon_answered":false,"dom":true,"expires_at":null,"network":true,"origin":null,"state":"unknown"})" "\n";
  r = exec({"--browser-taint-check", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == unknown_tab || r.out.starts_with(R"({"daemon_answered":true,)")) << r.out;

  ASSERT_TRUE(call(method::Lock{}));
  r = exec({"--hook-preflight", "--names", "A,B.password"});
  // A locked vault gives an answer, not an error: even well-formed names are reported as unknown.
  EXPECT_EQ(r.out, R"({"known":[],"unknown":["A","B.password"],"unlocked":false})" "\n");

  ASSERT_EQ(d_.stop(), 0);
  r = exec({"--taint-check", "--path", "x"});
  EXPECT_EQ(r.status, 0);
  // With no daemon to ask, the answer is tainted and the status still 0, so the hook gets the
  // cautious reply rather than an error.
  EXPECT_EQ(r.out, R"({"daemon_answered":false,"names":[],"tainted":true})" "\n");
  EXPECT_EQ(r.err, "");
  r = exec({"--browser-taint-check", "7"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, unknown_tab);
  r = exec({"--hook-preflight", "--names", "A"});
  // The preflight has no such fallback: it fails and prints nothing on stdout.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("tresk-exec: connect " + d_.socket_path().string() + ": io: ")) << r.err;
}

// tresk-exec has to give up by itself within the 60 seconds that finish() allows, otherwise the
// status is -1 and the test fails.
TEST_F(ExecE2E, ADaemonThatNeverAnswersFailsTheRunBeforeTheChild) {
  const fs::path silent = d_.root() / "silent.sock";
  const SilentDaemon daemon(silent);
  const std::string marker = file("ran").string();
  auto r = exec({"sh", "-c", "touch '" + marker + "' # {{API_KEY}}"}, {{"TRESK_SOCKET", silent.string()}});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "no answer from the daemon within")) << r.err;
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ExecE2E, UsageErrors) {
  auto r = exec({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tresk-exec: usage: tresk-exec [--env-from <file>]... [--render <template>:<dest>]... [--] <program> "
            "[args...]\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(ExecE2E, TheChildsPathFindsTheProgramAndOddBytesPassThrough) {
  const fs::path bin = d_.root() / "tools";
  fs::create_directories(bin);
  write_text(bin / "mytool", "#!/bin/sh\nprintf '%s' \"$ODD\" > '" + file("odd").string() + "'\necho \"mytool $1\"\n");
  fs::permissions(bin / "mytool", fs::perms::owner_all);
  // The tools directory is not in the PATH that env() sets, so mytool is found only if the lookup
  // uses the child's PATH from this file.
  write_text(file("path.env"), "PATH=" + bin.string() + ":/usr/bin:/bin\n");
  // The ODD bytes are not valid UTF-8 and must arrive unchanged. The space after \xfe also ends
  // the escape, which would otherwise take in the "b".
  auto r = exec({"--env-from", file("path.env").string(), "mytool", "{{API_KEY}}"},
                {{"ODD", "a\xff\xfe b"}, {"UNUSED", "{{NOT_THERE}}"}});
  // An inherited variable's placeholder is resolved whether or not the
  // command reads it.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("tresk-exec: daemon error [NotFound]: ")) << r.err;
  r = exec({"--env-from", file("path.env").string(), "mytool", "{{API_KEY}}"}, {{"ODD", "a\xff\xfe b"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mytool [REDACTED:API_KEY]\n");
  EXPECT_EQ(read_text(file("odd")), "a\xff\xfe b");
}

// The child prints without end, so the run can finish only through the failing write to a pipe
// with no reader. The setup is done by hand because start() sends output to files.
TEST_F(ExecE2E, AClosedStandardOutputEndsTheRun) {
  write_text(file("tpl"), "{{API_KEY}}");
  const std::string dest = file("during").string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const fs::path err = d_.root() / "pipe.err";
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{TRESK_EXEC_BIN, "--render", file("tpl").string() + ":" + dest, "sh", "-c",
                                "while :; do echo {{API_KEY}}; done"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change until the spawn. env_text
  // is likewise filled completely before envp is built, since growing it could move its strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, TRESK_EXEC_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // Wrapping the pid gives this process the same wait with a deadline as the others.
  Process p{pid, std::nullopt};
  auto status = p.wait(std::chrono::seconds(60));
  if (!status) p.kill_now();
  // An empty status after a timeout does not equal 2, so a hang fails here.
  EXPECT_EQ(status, 2);
  // The message shows that tresk-exec saw the broken pipe as a write error instead of dying of
  // SIGPIPE, which is how it could still remove the rendered file.
  EXPECT_EQ(read_text(err), "tresk-exec: write stdout: Broken pipe\n");
  EXPECT_FALSE(fs::exists(dest));
}

}  // namespace
}  // namespace tresk::testing::e2e
