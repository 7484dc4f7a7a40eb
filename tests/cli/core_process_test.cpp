// `daemon start`, `daemon stop` and `daemon log`: the pid and log files next
// to the socket, and the checks that keep a reused pid from being trusted or
// signalled.
#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

// A `treskd` on PATH that writes to its log and exits without listening.
fs::path failing_treskd(const TempHome& home) {
  const fs::path bin = home.dir() / "bin";
  fs::create_directories(bin);
  // The first echo records the arguments it was given, so a test can check the exact command line
  // the tool built. Both lines go to stderr, and the script ends before any socket exists.
  write_file(bin / "treskd", "#!/bin/sh\necho \"started with $*\" >&2\necho 'bind failed: fake' >&2\nexit 1\n");
  // Without the execute bit the PATH search could not run the script.
  fs::permissions(bin / "treskd", fs::perms::owner_all);
  return bin;
}

TEST(DaemonStop, AStalePidOfAnotherProgramIsNeverSignalled) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  // A live process with a real pid: a signal sent to it would succeed, so only a check of what the
  // pid runs can spare it.
  Bystander other;
  write_file(home.pid_file(), std::to_string(other.pid()));
  const Result r = run(home, {"daemon", "stop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "is not a treskd")) << r.err;
  EXPECT_TRUE(other.alive());
  // Once the pid is known to belong to another program the file is dropped, unlike the failed
  // signal in the next test, which keeps it.
  EXPECT_FALSE(fs::exists(home.pid_file()));
}

TEST(DaemonStop, PidFileErrors) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  Result r = run(home, {"daemon", "stop"});
  EXPECT_EQ(r.status, 1);
  // The reason is built from the error code, so the expected text follows the platform's own
  // wording.
  EXPECT_EQ(r.err, "error: read pid file " + home.pid_file().string() + ": " +
                       std::error_code(ENOENT, std::system_category()).message() + "\n");
  // "0" and "-7" parse as numbers but must be refused before kill, which takes zero or a negative
  // pid to mean a whole process group.
  for (const char* content : {"abc", "0", "-7", ""}) {
    write_file(home.pid_file(), content);
    r = run(home, {"daemon", "stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: bad pid file content")) << content << ": " << r.err;
  }
  // A process that is gone: the signal fails and the file stays.
  write_file(home.pid_file(), "4194000");
  // The number passes the content check, so the error here comes from kill itself.
  r = run(home, {"daemon", "stop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: kill(4194000, SIGTERM) failed: " + std::error_code(ESRCH, std::system_category()).message() +
                       "\n");
  EXPECT_TRUE(fs::exists(home.pid_file()));
}

TEST(DaemonStart, AStalePidFileIsNotARunningDaemon) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  Bystander other;
  write_file(home.pid_file(), std::to_string(other.pid()));
  const fs::path bin = failing_treskd(home);
  const Result r = run(home, {"daemon", "start"}, {.env = {"PATH=" + bin.string() + ":/usr/bin:/bin"}});
  // The stub makes this start fail anyway; what counts is that the bystander's pid was not taken
  // for a running daemon.
  EXPECT_FALSE(has(r.out, "already running")) << r.out;
  EXPECT_TRUE(other.alive());
}

TEST(DaemonStart, ADaemonThatNeverAnswersIsAFailureWithItsLog) {
  TempHome home;
  const fs::path bin = failing_treskd(home);
  const Result r = run(home, {"daemon", "start", "--idle-lock-secs", "7"},
                       {.env = {"PATH=" + bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(has(r.out, "Daemon started")) << r.out;
  EXPECT_TRUE(has(r.err, "Daemon failed to start")) << r.err;
  EXPECT_TRUE(has(r.err, "bind failed: fake")) << r.err;
  // The stub joins its arguments with spaces, so this pins their order too: the tool's own flags
  // first, then the user's.
  EXPECT_TRUE(has(r.err, "started with --foreground --socket " + home.socket().string() + " --idle-lock-secs 7"))
      << r.err;
  EXPECT_TRUE(has(r.err, "error: the daemon failed to start")) << r.err;
  // A pid file left here would name a process that has already exited.
  EXPECT_FALSE(fs::exists(home.pid_file()));
  EXPECT_TRUE(has(read_file(home.log_file()), "bind failed: fake"));
}

// A daemon that answers without a pid file (started by the user service):
// nothing is started next to it and no pid file is written.
TEST(DaemonStart, ADaemonThatAlreadyAnswersIsNotStartedTwice) {
  // Declared before the daemon, whose handler holds a reference to it and so must be destroyed
  // first.
  TempHome home;
  ScriptedDaemon daemon(home.socket(), [&](const proto::ipc::Method&) -> proto::ipc::Outcome {
    return proto::ipc::Outcome{proto::ipc::ResponseBody{
        proto::ipc::result::Status{.protocol_version = 13, .unlocked = false, .vault_path = home.vault().string()}}};
  });
  // The PATH directory is never created, so an attempt to launch treskd would fail; status 0 shows
  // that the answer on the socket was enough.
  const Result r = run(home, {"daemon", "start"}, {.env = {"PATH=" + (home.dir() / "empty").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Daemon already running. Socket: " + home.socket().string() + "\n");
  EXPECT_FALSE(fs::exists(home.pid_file()));
}

TEST(DaemonStart, NoTreskdAnywhereIsASpawnError) {
  TempHome home;
  const Result r = run(home, {"daemon", "start"}, {.env = {"PATH=" + (home.dir() / "empty").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: spawn treskd: " + std::error_code(ENOENT, std::system_category()).message() + "\n");
}

TEST(DaemonLog, PrintsTheLastLines) {
  TempHome home;
  fs::create_directories(home.tresk_dir());
  Result r = run(home, {"daemon", "log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: read log " + home.log_file().string() + ": ")) << r.err;
  // The first line ends in CRLF and the others in LF; all are printed with a plain LF.
  write_file(home.log_file(), "one\r\ntwo\nthree\n");
  EXPECT_EQ(run(home, {"daemon", "log"}).out, "one\ntwo\nthree\n");
  EXPECT_EQ(run(home, {"daemon", "log", "--tail", "2"}).out, "two\nthree\n");
  // Zero means no lines, not no limit.
  EXPECT_EQ(run(home, {"daemon", "log", "--tail", "0"}).out, "");
  // The byte 0xff never occurs in valid UTF-8, and one such byte fails the whole read.
  write_file(home.log_file(), "bad \xff byte\n");
  r = run(home, {"daemon", "log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: read log ")) << r.err;
}

TEST(DaemonFiles, FollowTheSocketsName) {
  TempHome home;
  const fs::path socket = home.dir() / "sock";
  // The log name is the socket name plus ".log", so "sock" gives "sock.log". No daemon needs to
  // run for it to be read.
  write_file(home.dir() / "sock.log", "x\n");
  EXPECT_EQ(run(home, {"daemon", "log"}, {.env = {"TRESK_SOCKET=" + socket.string()}}).out, "x\n");
}

#ifdef TRESKD_BIN
// With the real daemon: start, status, a second start, stop.
TEST(RealDaemon, StartStatusStop) {
  TempHome home;
  const std::string path = "PATH=" + fs::path(TRESKD_BIN).parent_path().string() + ":/usr/bin:/bin";
  Result r = run(home, {"daemon", "start", "--idle-lock-secs", "0"}, {.env = {path}});
  // The later steps need a running daemon, so the test ends here if the start failed.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Daemon started (pid ")) << r.out;
  EXPECT_TRUE(has(r.out, "Logs: " + home.log_file().string())) << r.out;
  r = run(home, {"status"}, {.env = {path}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "state:      locked")) << r.out;
  r = run(home, {"daemon", "start"}, {.env = {path}});
  // The pid can be named this time because the first start left a pid file.
  EXPECT_TRUE(has(r.out, "Daemon already running (pid ")) << r.out;
  r = run(home, {"daemon", "stop"}, {.env = {path}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Sent SIGTERM to pid ")) << r.out;
  // The signal is only sent by the time stop returns, so the socket's removal has to be polled
  // for.
  EXPECT_TRUE(eventually([&] { return !fs::exists(home.socket()); }));
}
#endif

}  // namespace
}  // namespace tresk::cli::e2e
