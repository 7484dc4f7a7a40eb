// treskd under pressure from a caller on the same machine: idle and
// flooding connections, descriptor exhaustion, shutdown while work is in
// flight. A free client must still be answered throughout; every wait has a
// generous deadline and nothing asserts on timing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/vault/backup.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::testing::e2e {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Connections that connect and then say nothing.
class IdleClients {
 public:
  IdleClients() = default;
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;
  ~IdleClients() {
    for (int fd : fds_) ::close(fd);
  }
  // Opens up to `n`; gives how many connected.
  std::size_t open(const std::filesystem::path& socket, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const int fd = connect_unix(socket);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
    return fds_.size();
  }
  // How many the daemon has closed (their read end sees EOF).
  std::size_t closed_by_peer() const {
    std::size_t n = 0;
    for (int fd : fds_) {
      char c;
      const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
      if (r == 0) ++n;
    }
    return n;
  }
  std::size_t size() const { return fds_.size(); }
  // Sends `bytes` on every connection; how many took them whole.
  std::size_t send_each(std::string_view bytes) {
    std::size_t n = 0;
    for (int fd : fds_) n += ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    return n;
  }

 private:
  std::vector<int> fds_;
};

bool status_answers(TestDaemon& d) {
  return eventually([&] { return d.call(method::Status{}).has_value(); }, std::chrono::seconds(120));
}

// How long a call under a flood may take before the daemon counts as stuck.
constexpr std::chrono::milliseconds kPatience{60000};

// A client of its own that asks for status over and over while a flood
// runs beside it. It is asking before the flood starts; what counts is
// what it gets answered from then until the flood is over.
class FreeClient {
 public:
  explicit FreeClient(TestDaemon& d) : d_(d), thread_([this] { run(); }) {
    eventually([this] { return answered_ > 0 || unanswered_ > 0; }, std::chrono::seconds(120));
    at_start_ = answered_.load();
  }
  FreeClient(const FreeClient&) = delete;
  FreeClient& operator=(const FreeClient&) = delete;
  ~FreeClient() { finish(); }

  // Stops asking: how many were answered since the start.
  std::size_t answered_during() {
    finish();
    return answered_ - at_start_;
  }
  std::size_t unanswered() {
    finish();
    return unanswered_;
  }

 private:
  void run() {
    while (!stop_) {
      auto out = tresk::ipc::call_blocking(d_.socket_path().string(), method::Status{}, {.timeout = kPatience});
      ++(out ? answered_ : unanswered_);
    }
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  TestDaemon& d_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> unanswered_{0};
  std::size_t at_start_ = 0;
  std::thread thread_;
};

TEST(TreskdConnections, IdleConnectionsAreClosedAndAFreshClientIsServed) {
  TestDaemon d;
  TestDaemon::Options options;
  options.env["TRESK_MAX_CONNECTIONS"] = "32";
  options.env["TRESK_REQUEST_TIMEOUT_MS"] = "300";
  ASSERT_TRUE(d.start({}, options)) << d.log();

  IdleClients idle;
  ASSERT_EQ(idle.open(d.socket_path(), 200), 200u);
  EXPECT_TRUE(status_answers(d)) << d.log();
  // Every idle one is closed in the end, without having been answered.
  EXPECT_TRUE(eventually([&] { return idle.closed_by_peer() == idle.size(); }, std::chrono::seconds(120)))
      << idle.closed_by_peer() << " of " << idle.size();
  EXPECT_TRUE(contains(d.log(), "connection limit reached; new connections wait")) << d.log();
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.stop(), 0) << d.log();
}

// More connections than descriptors: accept fails with EMFILE, the loop
// backs off instead of spinning and says so once per interval.
TEST(TreskdConnections, DescriptorExhaustionBacksOffAndLogsOncePerInterval) {
  TestDaemon d;
  TestDaemon::Options options;
  options.prefix = {"prlimit", "--nofile=64:64", "--"};
  options.env["TRESK_MAX_CONNECTIONS"] = "1000";
  options.env["TRESK_REQUEST_TIMEOUT_MS"] = "2000";
  ASSERT_TRUE(d.start({}, options)) << d.log();

  IdleClients idle;
  ASSERT_GE(idle.open(d.socket_path(), 300), 100u);
  ASSERT_TRUE(d.wait_for_log("accept failed; backing off")) << d.log();
  EXPECT_TRUE(status_answers(d)) << d.log();
  EXPECT_TRUE(d.running());
  // A spinning loop writes thousands of lines in this time; a backing-off
  // one writes one per interval (a loaded machine may stretch the run).
  EXPECT_LE(d.log_count("accept failed"), 20u) << d.log().substr(0, 4000);
  EXPECT_EQ(d.stop(), 0) << d.log();
}

namespace ipc = proto::ipc;
using ipc::ErrorCode;
using Reply = std::expected<ipc::ResponseBody, tresk::ipc::IpcError>;

std::optional<ErrorCode> code_of(const Reply& reply) {
  if (reply) return std::nullopt;
  return reply.error().daemon_code();
}
std::string message_of(const Reply& reply) {
  if (reply) return {};
  if (const auto* d = std::get_if<tresk::ipc::IpcError::Daemon>(&reply.error().value())) return d->message;
  return reply.error().message();
}

// A daemon with an unlocked vault (cheap derivation) holding OPEN (always)
// and ASKED (ask).
class LoadedDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      crypto::testing::ScopedCheapKdf cheap;
      auto v = vault::Vault::init(d_.vault_path(), base::to_secret_bytes(kPassphrase));
      ASSERT_TRUE(v) << v.error().message();
      for (const char* name : {"OPEN", "ASKED"}) {
        ASSERT_TRUE(v->add(name, proto::SecretKind::ApiKey, std::nullopt, std::nullopt,
                           base::to_secret_bytes(std::string("value-of-") + name)));
      }
      ASSERT_TRUE(v->set_approval("ASKED", proto::ApprovalMode::Ask));
    }
    TestDaemon::Options options;
    options.env["PATH"] = (d_.root() / "no-bin").string();  // no desktop notices
    ASSERT_TRUE(d_.start({}, options)) << d_.log();
    method::Unlock u;
    u.passphrase = base::SecretString(kPassphrase);
    ASSERT_TRUE(d_.call(std::move(u)));
  }
  void TearDown() override { EXPECT_EQ(d_.stop(), 0) << d_.log(); }

  Reply resolve(std::string name, std::optional<std::string> session) {
    method::Resolve r;
    r.name = std::move(name);
    r.role = CallerRole::Exec;
    r.session_id = std::move(session);
    return d_.call(std::move(r));
  }

  TestDaemon d_;
};

TEST_F(LoadedDaemon, PendingRequestsAndTheirTextsAreBounded) {
  // Distinct sessions asking for an `ask` secret: at most 64 requests wait.
  std::size_t recorded = 0, refused = 0;
  FreeClient free(d_);
  for (int i = 0; i < 150; ++i) {
    auto out = resolve("ASKED", "session-" + std::to_string(i));
    if (code_of(out) == ErrorCode::ApprovalRequired) ++recorded;
    if (code_of(out) == ErrorCode::BadRequest) {
      ++refused;
      EXPECT_EQ(message_of(out), "too many pending approval requests \u2014 ask the user to handle the open ones first");
    }
  }
  EXPECT_GE(free.answered_during(), 1u);
  EXPECT_EQ(free.unanswered(), 0u);
  EXPECT_EQ(recorded, 64u);
  EXPECT_EQ(refused, 150u - 64u);
  auto pending = d_.call(method::PendingApprovals{});
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_EQ(std::get<result::PendingApprovals>(*pending).requests.size(), 64u);

  // Texts that would be kept are refused before anything is kept.
  const std::string huge(512 * 1024, 'x');  // well within a frame
  auto long_session = resolve("ASKED", huge);
  EXPECT_EQ(code_of(long_session), ErrorCode::BadRequest);
  EXPECT_EQ(message_of(long_session), "session_id must be 1..=128 chars");
  method::RequestReveal reveal;
  reveal.name = "OPEN";
  reveal.reason = huge;
  reveal.role = CallerRole::Mcp;
  auto long_reason = d_.call(std::move(reveal));
  EXPECT_EQ(message_of(long_reason), "reason must be at most 1024 bytes");
  method::RequestAccess access;
  access.name = "ASKED";
  access.reason = "deploy";
  access.cwd = "/" + huge;
  access.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(d_.call(std::move(access))), "cwd must be at most 4096 bytes");

  EXPECT_TRUE(d_.call(method::Status{}));
  EXPECT_TRUE(d_.call(method::PendingApprovals{}));
}

// A backup whose stored parameters ask for a long derivation (within the
// accepted maximum): the import is slow, the rest of the daemon is not.
TEST_F(LoadedDaemon, AHostileBackupDerivesWithoutHoldingUpOtherRequests) {
  const auto backup = d_.root() / "hostile.backup";
  {
    crypto::testing::ScopedCheapKdf cheap;
    auto v = vault::Vault::open(d_.vault_path(), base::to_secret_bytes(kPassphrase), vault::VaultAccess::ReadOnly);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(vault::export_backup(*v, backup, base::to_secret_bytes("backup pass")));
  }
  std::string text = read_text(backup);
  const auto start = text.find("\"kdf_params\": {");
  ASSERT_NE(start, std::string::npos);
  const auto end = text.find('}', start);
  text.replace(start, end + 1 - start, R"("kdf_params": {"m_cost": 65536, "t_cost": 64, "p_cost": 1})");
  std::ofstream(backup, std::ios::binary | std::ios::trunc) << text;

  std::atomic<bool> done{false};
  Reply imported;
  std::thread importer([&] {
    method::BackupImport import;
    import.src = backup.string();
    import.backup_passphrase = base::SecretString("backup pass");
    import.on_conflict = "skip";
    import.role = CallerRole::Cli;
    imported = d_.call(std::move(import));
    done = true;
  });
  // Served while the derivation runs: status, and a resolve, which needs
  // the vault itself.
  std::size_t answered_meanwhile = 0;
  while (!done && answered_meanwhile < 3) {
    auto status = d_.call(method::Status{});
    auto open = resolve("OPEN", "s1");
    if (status && open && !done) ++answered_meanwhile;
  }
  importer.join();
  EXPECT_GE(answered_meanwhile, 1u);
  // The derivation ran to its end; its key opens nothing.
  EXPECT_EQ(message_of(imported), "invalid passphrase or corrupted vault") << d_.log();

  // Past the maximum, refused before any derivation, with the reason.
  const std::string cost = "\"m_cost\": 65536";
  text.replace(text.find(cost), cost.size(), "\"m_cost\": 65537");
  std::ofstream(backup, std::ios::binary | std::ios::trunc) << text;
  method::BackupImport import;
  import.src = backup.string();
  import.backup_passphrase = base::SecretString("backup pass");
  import.on_conflict = "skip";
  import.role = CallerRole::Cli;
  EXPECT_EQ(message_of(d_.call(std::move(import))),
            "crypto error: invalid kdf parameters: cost above the accepted maximum (m_cost at most 1048576 KiB, "
            "m_cost \u00d7 t_cost at most 4194304)");
}

// Templates that never end or never open (a FIFO nobody writes, one whose
// writer waits, /dev/zero, a link to it), asked for by several callers at
// once: each is refused at once, and the daemon goes on serving.
TEST_F(LoadedDaemon, TemplatesThatNeverEndOrOpenDoNotHoldUpTheDaemon) {
  const auto fifo = d_.root() / "silent.fifo";
  const auto written = d_.root() / "written.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
  // A writer that opens and then waits, holding its end open.
  const int writer_read = ::open(written.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer_read, 0);
  const int writer = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto zero_link = d_.root() / "zero.tpl";
  std::filesystem::create_symlink("/dev/zero", zero_link);
  const std::vector<std::string> templates{fifo.string(), written.string(), "/dev/zero", zero_link.string()};

  FreeClient free(d_);
  std::atomic<std::size_t> refused{0}, other{0};
  std::vector<std::thread> flood;
  for (const std::string& tmpl : templates) {
    flood.emplace_back([&, tmpl] {
      for (int i = 0; i < 25; ++i) {
        method::RenderTemplate m;
        m.template_path = tmpl;
        m.dest_path = (d_.root() / "out.env").string();
        m.role = CallerRole::Cli;
        // Bounded, so that a daemon stuck on one fails the test instead of hanging it.
        auto out = tresk::ipc::call_blocking(d_.socket_path().string(), std::move(m),
                                             {.timeout = kPatience});
        if (message_of(out) != "reading template: not a regular file") {
          ++other;
          break;
        }
        ++refused;
      }
    });
  }
  for (auto& t : flood) t.join();
  EXPECT_GE(free.answered_during(), 1u);
  EXPECT_EQ(free.unanswered(), 0u);
  EXPECT_EQ(refused, templates.size() * 25);
  EXPECT_EQ(other, 0u);
  EXPECT_FALSE(std::filesystem::exists(d_.root() / "out.env"));
  ::close(writer);
  ::close(writer_read);
}

// Wrong passphrases from several callers at once against a vault of real
// cost: every derivation runs away from the vault, so a resolve, which needs
// the vault, is answered while they go on, not after the one in progress.
// Many clients resolving at once, while connections that never finish
// their request stay open beside them (more than there are threads): every
// resolve gets its value, the held connections are neither answered nor
// dropped, shutdown ends the daemon with them open, and the log holds one
// egress entry per resolve in one verified chain. With each flush mode:
// entries written by each caller itself, and entries grouped for a flush.
TEST(TreskdConnections, ConcurrentResolvesBesideHeldConnectionsAreEachAuditedOnce) {
  constexpr int kClients = 16;
  constexpr int kEach = 25;
  for (const char* fsync : {"on-rotate", "always"}) {
    SCOPED_TRACE(fsync);
    TestDaemon d;
    {
      crypto::testing::ScopedCheapKdf cheap;
      auto v = vault::Vault::init(d.vault_path(), base::to_secret_bytes(kPassphrase));
      ASSERT_TRUE(v) << v.error().message();
      ASSERT_TRUE(v->add("OPEN", proto::SecretKind::ApiKey, std::nullopt, std::nullopt,
                         base::to_secret_bytes("value-of-open")));
    }
    TestDaemon::Options options;
    options.env["TRESK_REQUEST_TIMEOUT_MS"] = "600000";
    ASSERT_TRUE(d.start({"--audit-fsync", fsync}, options)) << d.log();
    method::Unlock u;
    u.passphrase = base::SecretString(kPassphrase);
    ASSERT_TRUE(d.call(std::move(u)));

    // A header announcing 100 bytes, and only 10 of them.
    IdleClients held;
    ASSERT_EQ(held.open(d.socket_path(), 40), 40u);
    ASSERT_EQ(held.send_each(std::string("\0\0\0\x64{\"method\":", 14)), 40u);

    std::atomic<int> served{0};
    std::mutex failures_mutex;
    std::string failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          method::Resolve r;
          r.name = "OPEN";
          r.role = CallerRole::Exec;
          auto reply = d.call(std::move(r));
          std::string got = "error";
          if (reply && std::holds_alternative<result::Resolved>(*reply)) {
            auto bytes = base::base64_decode(std::get<result::Resolved>(*reply).value_b64.view());
            if (bytes) got.assign(bytes->begin(), bytes->end());
          } else if (!reply) {
            got = reply.error().message();
          }
          if (got == "value-of-open") {
            ++served;
          } else {
            std::lock_guard lock(failures_mutex);
            failures += got + "\n";
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served.load(), kClients * kEach) << failures;
    EXPECT_EQ(held.closed_by_peer(), 0u);

    EXPECT_EQ(d.stop(), 0) << d.log();
    EXPECT_FALSE(std::filesystem::exists(d.socket_path()));
    auto log = audit::AuditLog::open_read_only(d.state_dir());
    ASSERT_TRUE(log) << log.error().to_string();
    auto verified = log->verify();
    ASSERT_TRUE(verified) << verified.error().to_string();
    auto entries = log->newest_entries(10 * kClients * kEach);
    ASSERT_TRUE(entries) << entries.error().to_string();
    std::size_t egress = 0;
    for (const auto& e : *entries) egress += e.tool == "resolve" && e.outcome == "ok" && e.secret_name == "OPEN";
    EXPECT_EQ(egress, static_cast<std::size_t>(kClients * kEach));
  }
}

TEST(TreskdUnlock, AFloodOfWrongPassphrasesLeavesTheVaultServed) {
  TestDaemon d;
  {
    auto v = vault::Vault::init(d.vault_path(), base::to_secret_bytes(kPassphrase));
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->add("OPEN", proto::SecretKind::ApiKey, std::nullopt, std::nullopt, base::to_secret_bytes("v")));
  }
  ASSERT_TRUE(d.start()) << d.log();
  method::Unlock right;
  right.passphrase = base::SecretString(kPassphrase);
  ASSERT_TRUE(d.call(std::move(right)));

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> finished{0}, refused{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 3; ++i) {
    flood.emplace_back([&] {
      while (!stop) {
        method::Unlock wrong;
        wrong.passphrase = base::SecretString("wrong passphrase");
        if (code_of(d.call(std::move(wrong))) == ErrorCode::BadPassphrase) ++refused;
        ++finished;
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return finished > 0; }, std::chrono::seconds(120)));
  // A derivation takes far longer than a resolve; one that waited for the
  // derivation in progress sees an unlock answered meanwhile.
  std::size_t between_unlocks = 0;
  for (int i = 0; i < 10; ++i) {
    const std::size_t before = finished;
    method::Resolve r;
    r.name = "OPEN";
    r.role = CallerRole::Exec;
    const bool answered = d.call(std::move(r)).has_value();
    if (answered && finished == before) ++between_unlocks;
  }
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_GE(between_unlocks, 3u);
  EXPECT_EQ(refused, finished);
  EXPECT_EQ(d.stop(), 0) << d.log();
}

// SIGTERM while connections arrive, idle ones wait, requests run and a
// long key derivation is in flight: the daemon stops, cleanly, every time.
TEST(TreskdShutdown, SigtermWithWorkInFlightEndsTheDaemon) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TestDaemon d;
    {
      crypto::testing::ScopedCheapKdf cheap;
      auto v = vault::Vault::init(d.vault_path(), base::to_secret_bytes(kPassphrase));
      ASSERT_TRUE(v) << v.error().message();
      ASSERT_TRUE(v->add("OPEN", proto::SecretKind::ApiKey, std::nullopt, std::nullopt, base::to_secret_bytes("v")));
      ASSERT_TRUE(vault::export_backup(*v, d.root() / "b.backup", base::to_secret_bytes("bp")));
    }
    // A backup that takes a long derivation to (fail to) open.
    std::string text = read_text(d.root() / "b.backup");
    const auto at = text.find("\"kdf_params\": {");
    text.replace(at, text.find('}', at) + 1 - at, R"("kdf_params": {"m_cost": 65536, "t_cost": 64, "p_cost": 1})");
    std::ofstream(d.root() / "b.backup", std::ios::binary | std::ios::trunc) << text;

    TestDaemon::Options options;
    options.env["TRESK_REQUEST_TIMEOUT_MS"] = "60000";
    ASSERT_TRUE(d.start({"--idle-lock-secs", "1"}, options)) << d.log();
    method::Unlock u;
    u.passphrase = base::SecretString(kPassphrase);
    ASSERT_TRUE(d.call(std::move(u)));

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
      method::BackupImport import;
      import.src = (d.root() / "b.backup").string();
      import.backup_passphrase = base::SecretString("bp");
      import.on_conflict = "skip";
      import.role = CallerRole::Cli;
      (void)d.call(std::move(import));
    });
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        while (!stop) {
          method::Resolve r;
          r.name = "OPEN";
          r.role = CallerRole::Exec;
          (void)d.call(std::move(r));
          method::Unlock wrong;
          wrong.passphrase = base::SecretString("wrong");
          (void)d.call(std::move(wrong));
          ++calls;
        }
      });
    }
    IdleClients idle;
    idle.open(d.socket_path(), 50);
    EXPECT_TRUE(eventually([&] { return calls >= 8; })) << d.log();

    EXPECT_EQ(d.stop(), 0) << d.log();
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_TRUE(contains(d.log(), "shutting down")) << d.log();
    EXPECT_FALSE(std::filesystem::exists(d.socket_path()));
  }
}

// The sockets `pid` holds open; 0 when its descriptors cannot be listed.
std::size_t open_sockets(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    n += !link_ec && target.string().starts_with("socket:");
  }
  return n;
}

// Peers whose executables are still being hashed, off the event loops, when
// SIGTERM comes: each hash ends by resuming its connection on a loop, so
// the daemon must not tear its loops down before the hashes have ended.
// Each client is a copy of the raw client, padded to a different size, so
// that none is known and the hashes end at different points of the exit.
TEST(TreskdShutdown, SigtermWhilePeersAreStillBeingIdentifiedEndsCleanly) {
  constexpr int kClients = 12;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TestDaemon d;
    ASSERT_TRUE(d.start()) << d.log();
    const std::size_t before = open_sockets(d.pid());
    std::vector<Process> clients;
    for (int c = 0; c < kClients; ++c) {
      const auto exe = d.root() / ("client-" + std::to_string(c));
      ASSERT_TRUE(std::filesystem::copy_file(kRawClientBin, exe));
      // A hole past the end: read as zeros, hashed like any other byte.
      std::filesystem::resize_file(exe, std::filesystem::file_size(exe) + (std::uintmax_t{8} << 20) * (c + 1));
      ::chmod(exe.c_str(), 0755);
      auto p = Process::spawn({exe.string(), d.socket_path().string(), "--connections", "1"}, d.base_env(),
                              d.root() / ("client-" + std::to_string(c) + ".out"), d.root() / "clients.err");
      ASSERT_TRUE(p);
      clients.push_back(*p);
    }
    // Until the daemon holds them all (where its descriptors can be read).
    (void)eventually([&] { return before == 0 || open_sockets(d.pid()) >= before + kClients; });

    EXPECT_EQ(d.stop(), 0) << d.log();
    EXPECT_FALSE(std::filesystem::exists(d.socket_path()));
    for (auto& p : clients) p.kill_now();
  }
}

constexpr uid_t kOther = 65534;

void chown_tree(const std::filesystem::path& root, uid_t uid) {
  ::chown(root.c_str(), uid, uid);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    ::lchown(e.path().c_str(), uid, uid);
}

std::vector<std::string> as_other(std::vector<std::string> argv) {
  std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(kOther), "--regid=" + std::to_string(kOther),
                               "--clear-groups"};
  for (auto& a : argv) out.push_back(std::move(a));
  return out;
}

// Runs the tool to its end; its output, or a failure text.
RunResult run_tool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& dir) {
  static int runs = 0;
  const auto out = dir / ("tool-" + std::to_string(++runs) + ".out");
  const auto err = dir / ("tool-" + std::to_string(runs) + ".err");
  RunResult r;
  auto p = Process::spawn(argv, env, out, err);
  if (!p) return r;
  auto status = p->wait(std::chrono::seconds(60));
  if (!status) p->kill_now();
  r.status = status.value_or(-1);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// treskd and tresk both make themselves non-dumpable, which hides their
// /proc/<pid>/exe and cwd from other processes of their user. As a user
// without privileges, the daemon must still learn who its client is, and
// the tool must still recognise the daemon it stops.
TEST(TreskdPeers, NonDumpableProgramsStillKnowEachOther) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run both as an unprivileged user (setpriv)";
  TestDaemon d;
  chown_tree(d.root(), kOther);
  TestDaemon::Options options;
  options.prefix = as_other({});
  ASSERT_TRUE(d.start({}, options)) << d.log();

  std::map<std::string, std::string> env{{"HOME", d.home().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"TRESK_SOCKET", d.socket_path().string()},
                                         {"NO_COLOR", "1"}};
  auto locked = run_tool(as_other({TRESK_BIN, "lock"}), env, d.root());
  EXPECT_EQ(locked.status, 0) << locked.out << locked.err;
  const std::string audit = read_text(d.audit_log_path());
  EXPECT_TRUE(contains(audit, "\"peer_exe_path\":\"" + std::filesystem::canonical(TRESK_BIN).string() + "\""))
      << audit;

  // `daemon stop` believes the pid file only for a treskd listening on the socket.
  const auto pid_file = d.socket_dir() / "tresk.pid";
  std::ofstream(pid_file) << d.pid();
  ::chown(pid_file.c_str(), kOther, kOther);
  ::chmod(pid_file.c_str(), 0600);
  auto stopped = run_tool(as_other({TRESK_BIN, "daemon", "stop"}), env, d.root());
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(contains(stopped.out, "Sent SIGTERM to pid " + std::to_string(d.pid()))) << stopped.out << stopped.err;
  EXPECT_EQ(d.wait_exit(), 0) << d.log();
}

// Another user who can reach the socket (a shared directory) connects in
// a loop: each connection is closed unanswered, the log says so once per
// interval rather than once per connection, and the owner is served all
// along.
TEST(TreskdPeers, AnotherUsersConnectionFloodIsTurnedAwayQuietly) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  for (const auto& p : {d.root(), d.socket_dir()}) ::chmod(p.c_str(), 0755);
  ::chmod(d.socket_path().c_str(), 0666);

  constexpr int kConnections = 3000;
  const auto flood_out = d.root() / "flood.out";
  auto flood = Process::spawn(as_other({kRawClientBin, d.socket_path().string(), "--connections",
                                        std::to_string(kConnections)}),
                              {{"PATH", "/usr/bin:/bin"}}, flood_out, d.root() / "flood.err");
  ASSERT_TRUE(flood);
  ASSERT_TRUE(d.wait_for_log("rejecting connection from another user")) << d.log();
  // Asked while the flood runs.
  std::size_t answered_meanwhile = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (read_text(flood_out).empty() && !flood->exited() && std::chrono::steady_clock::now() < deadline) {
    if (d.call(method::Status{})) ++answered_meanwhile;
  }
  const bool all_closed_unanswered = read_text(flood_out) == "done\n";
  const std::optional<int> early_exit = flood->exited() ? flood->status : std::nullopt;
  flood->kill_now();
  ASSERT_TRUE(all_closed_unanswered) << "flood exit " << early_exit.value_or(-1) << read_text(d.root() / "flood.err");
  EXPECT_GE(answered_meanwhile, 1u);
  EXPECT_TRUE(contains(d.log(), "peer_uid=65534")) << d.log();
  // One line per interval; a loaded machine may stretch the flood over a
  // few of them.
  EXPECT_LE(d.log_count("rejecting connection from another user"), 20u) << d.log().substr(0, 4000);
  EXPECT_TRUE(status_answers(d)) << d.log();
  EXPECT_EQ(d.stop(), 0) << d.log();
}

// Files beside a socket in a directory other users can write: what another
// user planted there is refused, never followed, written or obeyed.
TEST(TreskdFiles, ForeignFilesBesideTheSocketAreRefused) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to plant files as another user";
  TestDaemon d;
  const auto shared = d.root() / "shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  const auto socket = shared / "tresk.sock";
  auto plant = [&](const std::filesystem::path& p, mode_t mode) {
    std::ofstream(p) << "planted\n";
    ::chown(p.c_str(), kOther, kOther);
    ::chmod(p.c_str(), mode);
  };

  // Another user's lock file would read as a daemon already running.
  const auto lock = shared / "tresk.sock.lock";
  plant(lock, 0666);
  auto refused = d.run_to_exit({"--socket", socket.string()});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(contains(refused.err, "refusing lock file " + lock.string())) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(socket));
  // Our own file, but writable by others: refused too.
  ::chown(lock.c_str(), 0, 0);
  refused = d.run_to_exit({"--socket", socket.string()});
  EXPECT_TRUE(contains(refused.err, "refusing lock file")) << refused.err;
  std::filesystem::remove(lock);

  std::map<std::string, std::string> env{{"HOME", d.home().string()},
                                         {"PATH", std::filesystem::path(kTreskdBin).parent_path().string() +
                                                      ":/usr/bin:/bin"},
                                         {"TRESK_SOCKET", socket.string()},
                                         {"XDG_RUNTIME_DIR", d.runtime_dir().string()}};
  // A log made in advance by another user, open to all.
  const auto log = shared / "tresk.log";
  plant(log, 0666);
  auto started = run_tool({TRESK_BIN, "daemon", "start"}, env, d.root());
  EXPECT_NE(started.status, 0);
  EXPECT_TRUE(contains(started.err, "refusing log " + log.string())) << started.out << started.err;
  EXPECT_EQ(read_text(log), "planted\n");
  std::filesystem::remove(log);

  // A pid file that is a link to someone's file.
  const auto victim = d.root() / "victim";
  std::ofstream(victim) << "precious\n";
  std::filesystem::create_symlink(victim, shared / "tresk.pid");
  started = run_tool({TRESK_BIN, "daemon", "start"}, env, d.root());
  EXPECT_NE(started.status, 0);
  EXPECT_TRUE(contains(started.err, "refusing pid file")) << started.out << started.err;
  EXPECT_EQ(read_text(victim), "precious\n");
  auto stop = run_tool({TRESK_BIN, "daemon", "stop"}, env, d.root());
  EXPECT_NE(stop.status, 0);
  EXPECT_EQ(read_text(victim), "precious\n");
  std::filesystem::remove(shared / "tresk.pid");

  // Our own start: the log is created private.
  started = run_tool({TRESK_BIN, "daemon", "start"}, env, d.root());
  EXPECT_EQ(started.status, 0) << started.out << started.err;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(contains(read_text(log), "\x1b[")) << read_text(log);
  stop = run_tool({TRESK_BIN, "daemon", "stop"}, env, d.root());
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(socket); }));
}

}  // namespace
}  // namespace tresk::testing::e2e
