// treskd as a program: start-up, one instance per socket, signals, options,
// the frame and envelope rules, peer identity and the peer baseline, all
// through the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "daemon/support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::testing::e2e {
namespace {

namespace ipc = proto::ipc;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Our own executable and its digest, as the daemon sees this process.
std::string self_exe() { return std::filesystem::canonical("/proc/self/exe").string(); }
std::string self_sha256() { return *tresk::ipc::sha256_of_file(self_exe()); }

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(TreskdLifecycle, StopsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    TestDaemon d;
    ASSERT_TRUE(d.start()) << d.log();
    struct stat st {};
    ASSERT_EQ(::lstat(d.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto reply = d.raw_request(R"({"method":"status"})");
    ASSERT_TRUE(reply) << d.log();
    EXPECT_TRUE(contains(*reply, R"("id":"00000000-0000-4000-8000-000000000001")")) << *reply;

    EXPECT_EQ(d.stop(sig), 0) << d.log();
    EXPECT_FALSE(std::filesystem::exists(d.socket_path())) << sig;
    const std::string log = d.log();
    EXPECT_TRUE(contains(log, "starting treskd")) << log;
    EXPECT_TRUE(contains(log, "listening")) << log;
    EXPECT_TRUE(contains(log, "shutting down")) << log;
    EXPECT_FALSE(contains(log, "Error:")) << log;
  }
}

TEST(TreskdLifecycle, SecondInstanceOnTheSameSocketExitsCleanly) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  auto second = d.run_to_exit({});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(contains(second.err, "another treskd already owns the socket; exiting cleanly")) << second.err;
  // With a log filter that lets nothing through it says nothing and still
  // ends with success.
  TestDaemon::Options quiet;
  quiet.env["TRESK_LOG"] = "";
  auto silent = d.run_to_exit({}, quiet);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.err, "");

  // The first keeps serving on its own socket.
  EXPECT_TRUE(d.running());
  EXPECT_TRUE(std::filesystem::exists(d.socket_path()));
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.stop(), 0);
}

// A temporary dated an hour back, as a writer killed then would leave it.
void age(const std::filesystem::path& p) {
  const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST(TreskdLifecycle, StaleTemporariesOfItsOwnWritesAreRemovedAtStart) {
  TestDaemon d;
  const auto project = d.root() / "project";
  const auto rendered = project / ".env";
  write_file(rendered, "K=v\n");
  write_file(d.state_dir() / "rendered-paths.json",
             "{\n  \"" + std::filesystem::canonical(rendered).string() + "\": [\"K\"]\n}");
  const std::vector<std::filesystem::path> stale = {
      d.state_dir() / ".vault.tresk.tmp-0123456789abcdef",
      d.state_dir() / ".rendered-paths.json.tmp-00000000000000ff",
      project / "..env.tresk-0a1b2c3d.tmp",
  };
  const std::vector<std::filesystem::path> kept = {
      d.state_dir() / ".vault.tresk.tmp-fedcba9876543210",  // fresh: a write may be under way
      d.state_dir() / ".notes.txt.tmp-0123456789abcdef",    // not a file of ours
      d.state_dir() / ".vault.tresk.tmp-short",
      project / "..other.tresk-0a1b2c3d.tmp",  // no rendered file of that name
      project / "notes.tmp",
  };
  for (const auto& p : stale) {
    write_file(p, "left behind");
    age(p);
  }
  for (const auto& p : kept) {
    write_file(p, "keep");
    if (p != kept.front()) age(p);
  }
  ASSERT_TRUE(d.start()) << d.log();
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_EQ(read_text(p), "keep") << p;
  EXPECT_EQ(read_text(rendered), "K=v\n");
  EXPECT_TRUE(contains(d.log(), "removed stale temporary files")) << d.log();
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdLifecycle, StaleSocketIsReplacedButNoOtherFileIsTouched) {
  TestDaemon d;
  // A socket nobody listens on any more.
  {
    TestDaemon first;
    ASSERT_TRUE(first.start({"--socket", d.socket_path().string()})) << first.log();
    ASSERT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(d.socket_path()));
  ASSERT_TRUE(d.start()) << d.log();
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.stop(), 0);

  // A user's file at a mistyped --socket is left alone and start-up fails.
  const auto precious = d.root() / "notes.txt";
  write_file(precious, "keep me");
  auto r = d.run_to_exit({"--socket", precious.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Error: binding " + precious.string())) << r.err;
  EXPECT_TRUE(contains(r.err, "Caused by:")) << r.err;
  EXPECT_EQ(read_text(precious), "keep me");
  // So is a directory.
  std::filesystem::create_directories(d.root() / "adir");
  r = d.run_to_exit({"--socket", (d.root() / "adir").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(d.root() / "adir"));
}

TEST(TreskdOptions, HelpVersionAndUsageErrors) {
  TestDaemon d;
  auto v = d.run_to_exit({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "treskd 1.8.0\n");
  auto h = d.run_to_exit({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(contains(h.out, "Vantrel daemon (user-level, no root)"));
  EXPECT_TRUE(contains(h.out, "--peer-baseline-mode"));

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--idle-lock-secs", "abc"}, {"--audit-fsync", "Always"}, {"--bogus"}, {"extra"}}) {
    auto r = d.run_to_exit(args);
    EXPECT_EQ(r.status, 2) << args.front() << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(contains(r.err, "starting treskd")) << r.err;  // nothing logged before the parse
  }
  TestDaemon::Options bad_env;
  bad_env.env["TRESK_AUDIT_ROTATE_BYTES"] = "-1";
  EXPECT_EQ(d.run_to_exit({}, bad_env).status, 2);
  EXPECT_FALSE(std::filesystem::exists(d.state_dir()));  // nothing was created
}

TEST(TreskdOptions, MalformedBrowserPinFailsWithStatusOne) {
  TestDaemon d;
  for (std::string pin : {std::string(63, 'a'), std::string(64, 'g'), std::string("  ")}) {
    auto r = d.run_to_exit({"--browser-dev-peer-sha256", pin});
    EXPECT_EQ(r.status, 1) << pin;
    EXPECT_EQ(r.err.substr(r.err.find("Error:")), "Error: --browser-dev-peer-sha256 must be 64 hex characters\n");
    EXPECT_FALSE(contains(r.err, "Development only"));
  }
  ASSERT_TRUE(d.start({"--browser-dev-peer-sha256", " " + std::string(64, 'A') + " "})) << d.log();
  EXPECT_TRUE(contains(d.log(), "--browser-dev-peer-sha256 is set: a non-signed browser host is trusted."));
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdOptions, UnlockFromKeystoreOnlyLogs) {
  TestDaemon d;
  ASSERT_TRUE(d.start({"--unlock-from-keystore", "--foreground"})) << d.log();
  EXPECT_TRUE(d.wait_for_log("--unlock-from-keystore is a no-op on this platform (vantrel-session unlocks here)"));
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdFrames, EnvelopeAndFrameRules) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();

  // Unreadable requests: bad_request with an empty id.
  for (std::string body : {std::string(), std::string("not json"),
                           request_json(R"({"method":"status"})") + " trailing", std::string(R"({"id":"x"})")}) {
    auto reply = d.raw(frame(body));
    ASSERT_TRUE(reply) << body;
    EXPECT_TRUE(contains(*reply, R"({"id":"","status":"err","code":"bad_request","message":"invalid request json: )"))
        << *reply;
  }
  // Too new a version names both versions.
  auto newer = d.raw_request(R"({"method":"status"})", 14);
  ASSERT_TRUE(newer);
  EXPECT_TRUE(contains(*newer, R"("code":"version_mismatch")")) << *newer;
  EXPECT_TRUE(contains(*newer, "client protocol_version=14 is newer than this daemon understands (max 13)"));

  // A length over the limit is not read and not answered; exactly the
  // limit is read (and then fails as JSON).
  std::string over = frame("");
  over[0] = 0x00, over[1] = 0x10, over[2] = 0x00, over[3] = 0x01;  // 1,048,577
  EXPECT_FALSE(d.raw(over));
  std::string at_limit(1'048'576, ' ');
  auto limit_reply = d.raw(frame(at_limit));
  ASSERT_TRUE(limit_reply);
  EXPECT_TRUE(contains(*limit_reply, "bad_request"));
  // A connection closed mid-frame gets nothing and harms nothing.
  EXPECT_FALSE(d.raw(frame("{\"id\"").substr(0, 6)));
  EXPECT_TRUE(d.wait_for_log("connection ended"));
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdFrames, LegacyProtocolZeroIsServedAndWarnedOnce) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  const std::string no_version = R"({"id":"a","method":{"method":"status"}})";
  for (int i = 0; i < 2; ++i) {
    auto reply = d.raw(frame(no_version));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(contains(*reply, R"({"id":"a")")) << *reply;
    EXPECT_FALSE(contains(*reply, "version_mismatch"));
  }
  auto explicit_zero = d.raw_request(R"({"method":"status"})", 0);
  ASSERT_TRUE(explicit_zero);
  EXPECT_TRUE(d.wait_for_log("legacy protocol_version=0 request accepted"));
  EXPECT_EQ(d.stop(), 0);
  EXPECT_EQ(d.log_count("legacy protocol_version=0 request accepted"), 1u);
  EXPECT_TRUE(contains(d.log(), "peer_exe=" + self_exe())) << d.log();
}

// Audit entries name the connection's peer and keep the log's own chain.
TEST(TreskdAudit, EntriesCarryThePeerAndTheChainVerifies) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  // A refused role is audited by the dispatcher before any handler.
  auto refused = d.raw_request(R"({"method":"list","role":"browser"})");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(contains(*refused, "the browser role is only permitted on the browser autofill methods"));
  auto reveal = d.call(ipc::method::Reveal{.name = "API_KEY", .role = ipc::CallerRole::Cli});
  ASSERT_FALSE(reveal);
  EXPECT_EQ(reveal.error().daemon_code(), ipc::ErrorCode::Forbidden);
  EXPECT_EQ(d.stop(), 0);

  auto log = audit::AuditLog::open_with(d.state_dir(), true, 0);
  ASSERT_TRUE(log) << log.error().to_string();
  auto verified = log->verify();
  ASSERT_TRUE(verified) << verified.error().to_string();
  EXPECT_EQ(*verified, 2u);
  auto entries = log->tail_page(10, 0);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& e : *entries) {
    EXPECT_EQ(e.actor, "daemon");
    EXPECT_EQ(e.outcome, "denied");
    EXPECT_EQ(e.peer_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(e.peer_exe_path, self_exe());
    EXPECT_EQ(e.peer_exe_sha256, self_sha256());
  }
  EXPECT_EQ((*entries)[0].tool, "reveal");
  EXPECT_EQ((*entries)[0].secret_name, "API_KEY");
  EXPECT_EQ((*entries)[1].tool, "browser_role");
  EXPECT_FALSE((*entries)[1].secret_name);
}

TEST(TreskdBaseline, WarnModeWarnsOncePerExecutableUntilTheFileIsRewritten) {
  TestDaemon d;
  const auto baseline = d.state_dir() / "peer-baseline.json";
  ASSERT_TRUE(d.start()) << d.log();
  // No baseline yet: nothing to warn about.
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.log_count("peer binary is not in the install baseline"), 0u);

  write_file(baseline, R"({"version":1,"created_at":"x","binaries":{"tresk":"0000"}})");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_TRUE(d.wait_for_log("peer baseline reloaded after rewrite"));
  EXPECT_EQ(d.log_count("peer binary is not in the install baseline"), 1u);

  // Same content, new time: reloaded again and the warning re-armed.
  auto t = std::filesystem::last_write_time(baseline);
  std::filesystem::last_write_time(baseline, t + std::chrono::seconds(10));
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.log_count("peer baseline reloaded after rewrite"), 2u);
  EXPECT_EQ(d.log_count("peer binary is not in the install baseline"), 2u);
  EXPECT_EQ(d.stop(), 0);

  auto log = audit::AuditLog::open_with(d.state_dir(), true, 0);
  ASSERT_TRUE(log);
  auto entries = log->tail_page(10, 0);
  ASSERT_TRUE(entries);
  std::size_t warns = 0;
  for (const auto& e : *entries) warns += e.tool == "peer_unpinned" && e.outcome == "warn";
  EXPECT_EQ(warns, 2u);
}

TEST(TreskdBaseline, EnforceModeRefusesUnpinnedPeersOnGatedRequests) {
  TestDaemon d;
  const auto baseline = d.state_dir() / "peer-baseline.json";
  ASSERT_TRUE(d.start({"--peer-baseline-mode", "enforce"})) << d.log();
  EXPECT_TRUE(contains(d.log(), "--peer-baseline-mode enforce: binaries outside the install baseline"));

  // Without any baseline every gated request is refused; status and the
  // mcp role are not gated.
  auto unlock = d.raw_request(R"({"method":"unlock","passphrase":"p"})");
  ASSERT_TRUE(unlock);
  EXPECT_TRUE(contains(*unlock, R"("code":"untrusted_peer")")) << *unlock;
  auto status = d.raw_request(R"({"method":"status"})");
  ASSERT_TRUE(status);
  EXPECT_FALSE(contains(*status, "untrusted_peer"));
  auto mcp = d.raw_request(R"({"method":"list","role":"mcp"})");
  ASSERT_TRUE(mcp);
  EXPECT_FALSE(contains(*mcp, "untrusted_peer"));

  // Pinned: our own digest in the baseline lets the same request through.
  write_file(baseline, R"({"version":1,"binaries":{"e2e":")" + self_sha256() + R"("}})");
  auto pinned = d.raw_request(R"({"method":"unlock","passphrase":"p"})");
  ASSERT_TRUE(pinned);
  EXPECT_FALSE(contains(*pinned, "untrusted_peer")) << *pinned;
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdPeers, ConnectionFromAnotherUserIsClosedUnanswered) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  // Let the other user reach the socket at all, so that the daemon's own
  // check is what turns it away.
  for (const auto& p : {d.root(), d.socket_dir()}) ::chmod(p.c_str(), 0755);
  ::chmod(d.socket_path().c_str(), 0666);
  const std::string out = (d.root() / "nobody.out").string();
  auto client = Process::spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kRawClientBin,
                                d.socket_path().string(), request_json(R"({"method":"status"})")},
                               {{"PATH", "/usr/bin:/bin"}}, out, d.root() / "nobody.err");
  ASSERT_TRUE(client);
  auto status = client->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3) << read_text(out) << read_text(d.root() / "nobody.err");  // closed, no frame
  EXPECT_TRUE(d.wait_for_log("rejecting connection from another user"));
  EXPECT_TRUE(contains(d.log(), "peer_uid=65534")) << d.log();
  // Our own user is still served.
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace tresk::testing::e2e
