// Pairing and sync end to end: two real treskd's on two HOMEs pair through
// `tresk pair`, then sync through a loopback nginx serving WebDAV over TLS
// (a CA made for the test, a bearer check in its configuration).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <map>
#include <regex>
#include <thread>

#include "cli/real_vault.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

using namespace std::chrono_literals;

// The one bearer token the relay accepts: write_config() puts it into nginx's check and
// configure() hands it to each device. A request with any other token is answered 401.
constexpr std::string_view kToken = "relay-token-7c1f";

// Binds to port 0, which lets the kernel pick an unused loopback port, and reads the choice back
// with getsockname. The socket is closed before returning, so the port is not reserved: another
// process may take it first, which is why Nginx tries several times.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Only opens and closes a TCP connection, with no TLS handshake, so true means that something
// listens on the port, not that it is nginx. start() therefore pairs it with a check that its own
// child is still running.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx with WebDAV (PUT, DELETE, MKCOL; PROPFIND from dav-ext) over TLS on
// 127.0.0.1, answering 401 without the bearer token.
class Nginx {
 public:
  // Leaves ok_ false on failure instead of throwing; SetUp() turns that into a test failure with
  // nginx's error log. Both the certificates and the directories must exist before nginx starts,
  // since its configuration names them.
  Nginx() {
    char tmpl[] = "/tmp/tresk-nginx-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "tmp");
    const int made = std::system(
        ("python3 " TRESK_HTTPS_SERVER_PY " make-ca " + (dir_ / "ca").string() + " >/dev/null 2>&1").c_str());
    if (made != 0) return;
    // Each attempt takes a new port and rewrites the configuration with it, so a port lost between
    // free_port() and nginx's own bind costs one attempt out of five.
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      port_ = free_port();
      write_config();
      start();
    }
  }
  // The server is stopped and reaped before its directory goes, because it keeps its logs and
  // temporary files there. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool ok() const { return ok_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dav"; }
  fs::path ca_file() const { return dir_ / "ca" / "ca.pem"; }
  fs::path other_ca_file() const { return dir_ / "ca" / "other-ca.pem"; }
  // Where the relay keeps an object of repository `repo`.
  fs::path repo_dir(std::string_view repo) const { return dir_ / "root" / "dav" / "repos" / std::string(repo); }
  std::string error_log() const { return read_file(dir_ / "error.log"); }

 private:
  // Foreground mode with no master process makes nginx a single process, so the pid that start()
  // gets from the spawn is the server itself and SIGTERM and waitpid reach it. All logs and
  // temporary paths lie under dir_, so nginx needs no system directory to write to and the
  // destructor removes everything.
  void write_config() {
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf", std::ios::trunc);
    conf << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log " << d << "/access.log;\n"
         << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/tmp/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
         << "    ssl_certificate " << d << "/ca/server.pem;\n    ssl_certificate_key " << d << "/ca/server.key;\n"
         << "    root " << d << "/root;\n    client_max_body_size 16m;\n"
         << "    location /dav/ {\n"
         << "      if ($http_authorization != \"Bearer " << kToken << "\") { return 401; }\n"
         << "      dav_methods PUT DELETE MKCOL;\n      dav_ext_methods PROPFIND OPTIONS;\n"
         << "      create_full_put_path on;\n      dav_access user:rw;\n      autoindex off;\n"
         << "    }\n  }\n}\n";
  }

  void start() {
    // nginx appends the request path to its root, so /dav/ is served from root/dav. repo_dir()
    // relies on the same mapping to find the stored objects on disk.
    fs::create_directories(dir_ / "root" / "dav");
    // -e names the error log on the command line as well, so that errors met before the
    // configuration is read also land in the file error_log() returns.
    std::vector<std::string> args{"/usr/sbin/nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string(),
                                  "-e", (dir_ / "error.log").string()};
    auto argv = c_strings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string log = (dir_ / "nginx.out").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    // Polls every 20 ms for up to 30 seconds. The child's exit is checked before the port, so that
    // an nginx that has already ended is not taken for running because some other process answers
    // there.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // exited: port taken, try another
      if (accepts(port_)) {
        // pid_ and ok_ are set together and only here, so the destructor signals just a server
        // that came up. On the other ways out the child never started, was reaped by the loop, or
        // is killed and reaped below.
        pid_ = pid;
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A relay that takes connections and answers nothing. It tells the test
// when a request has reached it and keeps every connection open until the
// test releases it; from then on it hangs up on each one.
class SilentRelay {
 public:
  // The socket listens before the thread starts and before url() can be called, so a client can
  // connect at once: the kernel queues it until serve() accepts. The relay never speaks TLS, so an
  // https client gets no further than waiting for the handshake.
  SilentRelay() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set under the mutex, then the thread is woken and joined. After the join nothing
  // else touches held_ or the descriptors, so they are closed without the lock.
  ~SilentRelay() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(fd_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dav"; }

  // Waits (two minutes at most) until a connection has come in.
  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    // The predicate looks at the count rather than at the notification, so a connection that came
    // in before this call is seen at once. It returns false when the two minutes pass without one.
    return arrived_.wait_for(lock, std::chrono::minutes(2), [this] { return connections_ > 0; });
  }
  // Only sets the flag and wakes the thread; serve() does the closing. The call may thus return
  // before the held connections are closed.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake();
  }

 private:
  // The byte carries no meaning, it just ends the poll; the flags say what to do. They must be set
  // before this call, or the thread could wake, find nothing changed and sleep again. The (void)!
  // discards a result the compiler would otherwise warn about.
  void wake() { (void)!::write(wake_[1], "x", 1); }

  void serve() {
    for (;;) {
      // Waits without a timeout on both the listening socket and the wake pipe, so that release()
      // and the destructor can interrupt it when no client comes. A poll that fails, for instance
      // on a signal, is repeated.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      std::lock_guard lock(mutex_);
      // The wake pipe is handled before new connections: stopping ends the loop without another
      // accept, and a connection that arrives together with the release is hung up on below
      // instead of being held. Bytes left over after this read keep the pipe readable, so the next
      // poll returns at once.
      if (fds[1].revents != 0) {
        char drained[16];
        (void)!::read(wake_[0], drained, sizeof drained);
        if (stopping_) return;
        if (released_) {
          for (int c : held_) ::close(c);
          held_.clear();
        }
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Counted and announced under the mutex that wait_for_request() holds while it tests the
        // count, so the wake-up cannot be missed.
        ++connections_;
        arrived_.notify_all();
        if (released_) {
          ::close(c);
        } else {
          held_.push_back(c);
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable arrived_;
  // This count, the two flags and held_ are shared between the test's thread and serve(), and are
  // guarded by mutex_ while the thread runs.
  int connections_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<int> held_;
  std::thread thread_;
};

// One device: its HOME, its vault made by `tresk init`, its daemon trusting
// the relay's CA, unlocked.
struct Device {
  // The order matters: the vault is made first, then the daemon starts on that HOME, then it is
  // unlocked. Failures use EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit Device(const fs::path& ca) {
    const Result init = tresk({"init"});
    EXPECT_EQ(init.status, 0) << init.out << init.err;
    daemon.emplace(home, std::vector<std::string>{"TRESK_SYNC_CA_FILE=" + ca.string()});
    EXPECT_TRUE(daemon->ready()) << log();
    const Result unlock = tresk({"unlock"});
    EXPECT_EQ(unlock.status, 0) << unlock.out << unlock.err << log();
  }

  // Runs one command against this device's HOME with the test passphrase in its environment.
  // `input` carries a secret's value, as in add and rotate, so that it is not among the arguments.
  Result tresk(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    return run(home, std::move(args), {.env = {kRealPass}, .input = std::move(input)});
  }
  // The value of a field of the command's output ("name: value" lines).
  static std::string field_of(const std::string& out, std::string_view name) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // The colon is part of the match, so asking for "pair" does not find "pair_session: ...".
      // For "pulled: 1" the substring from position 7 is " 1", and dropping the blanks gives "1".
      // Later colons stay in the value, which the qr_uri field needs. An absent field and an empty
      // one both give "".
      if (line.starts_with(std::string(name) + ":")) {
        std::string v = line.substr(name.size() + 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
      }
    }
    return {};
  }
  // Asks the daemon's socket directly rather than through the command line. When there is no such
  // secret the returned text holds the error, which the tampering test looks for as "not_found".
  std::string value_of(const std::string& name, std::optional<std::string> field = std::nullopt) const {
    return released(agent_resolve(home.socket(), name, std::nullopt, std::move(field)));
  }
  std::string log() const { return read_file(home.dir() / "treskd-test.log"); }

  // Declared before the daemon, so it is built first and destroyed last: the daemon is gone before
  // its HOME is.
  TempHome home;
  std::optional<RealDaemon> daemon;
};

// Counts of one sync round, written in the tests in this order: Report{1, 0, 0, 0} is one record
// pulled and nothing else. The default of -1 is no possible count, so an unread field cannot pass
// for zero.
struct Report {
  int pulled = -1, pushed = -1, kept_local = -1, rejected_remote = -1;
  friend bool operator==(const Report&, const Report&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{pulled " << r.pulled << ", pushed " << r.pushed << ", kept_local " << r.kept_local
              << ", rejected_remote " << r.rejected_remote << "}";
  }
};

class PairSyncTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no device is started without a
  // relay.
  void SetUp() override { ASSERT_TRUE(relay_.ok()) << relay_.error_log(); }

  // init-start on `a`, accept-start on `b` with `typed` (the code when
  // empty), init-finish and accept-finish; the accept-finish result.
  Result pair(Device& a, Device& b, std::string typed = {}, std::vector<std::string> a_extra = {},
              std::vector<std::string> b_extra = {}) {
    std::vector<std::string> init_args{"pair", "init-start", "--relay", relay_.url()};
    init_args.insert(init_args.end(), a_extra.begin(), a_extra.end());
    const Result init = a.tresk(init_args);
    EXPECT_EQ(init.status, 0) << init.err << a.log();
    const std::string code = Device::field_of(init.out, "pairing_code");
    // Five blanks mean six words, the length that accept-start demands.
    EXPECT_EQ(std::count(code.begin(), code.end(), ' '), 5) << code;
    EXPECT_TRUE(Device::field_of(init.out, "qr_uri").starts_with("vantrel://pair/v1?relay=https%3A%2F%2F127.0.0.1"));
    std::vector<std::string> accept_args{"pair", "accept-start", "--code", typed.empty() ? code : typed};
    accept_args.insert(accept_args.end(), b_extra.begin(), b_extra.end());
    const Result accept = b.tresk(accept_args);
    // A refused code ends the exchange here, before A finishes, and leaves the last_ fields as
    // they were. The caller gets B's refusal to examine.
    if (accept.status != 0) return accept;
    const Result finish = a.tresk({"pair", "init-finish", "--pair-session", Device::field_of(init.out, "pair_session"),
                                   "--peer-msg", Device::field_of(accept.out, "outbound_msg_b64")});
    // A's side is expected to succeed even when `typed` is a wrong code: A cannot tell, and the
    // mismatch comes out only when B tries to open the sealed handoff in accept-finish.
    EXPECT_EQ(finish.status, 0) << finish.err << a.log();
    last_init_out_ = init.out;
    last_accept_out_ = accept.out;
    last_finish_out_ = finish.out;
    return b.tresk({"pair", "accept-finish", "--pair-session", Device::field_of(accept.out, "pair_session"),
                    "--peer-msg", Device::field_of(init.out, "outbound_msg_b64"), "--sealed-handoff",
                    Device::field_of(finish.out, "sealed_handoff_b64")});
  }

  // Returns void because ASSERT needs it; a failure leaves this helper, not the calling test.
  // sync_now() and pair() return values and so use EXPECT.
  void configure(Device& d, const std::string& url) {
    const Result r = d.tresk({"sync", "configure", "--relay", url, "--token", std::string(kToken)});
    ASSERT_EQ(r.status, 0) << r.err << d.log();
  }

  Report sync_now(Device& d) {
    const Result r = d.tresk({"sync", "now"});
    EXPECT_EQ(r.status, 0) << r.err << d.log() << relay_.error_log();
    auto num = [&](std::string_view k) {
      const std::string v = Device::field_of(r.out, k);
      // A field missing from the output becomes -1, which no test expects, so a round that printed
      // no report fails the comparison as well as the status check.
      return v.empty() ? -1 : std::stoi(v);
    };
    return {num("pulled"), num("pushed"), num("kept_local"), num("rejected_remote")};
  }

  std::string repo_of(Device& d) { return Device::field_of(d.tresk({"sync", "status"}).out, "repo_id"); }

  // GoogleTest builds a new fixture for each test, so each has its own empty relay. The devices
  // are locals of the test body and end before it does.
  Nginx relay_;
  std::string last_init_out_, last_accept_out_, last_finish_out_;
};

TEST_F(PairSyncTest, PairedDevicesKeepSecretsInStepThroughTheRelay) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());
  const Result paired = pair(a, b);
  ASSERT_EQ(paired.status, 0) << paired.err << b.log();
  EXPECT_NE(paired.out.find("Vault paired."), std::string::npos);
  const std::string repo = repo_of(a);
  EXPECT_TRUE(base::is_uuid(repo)) << repo;
  EXPECT_EQ(repo_of(b), repo);
  EXPECT_EQ(Device::field_of(last_finish_out_, "repo_id"), repo);
  // Pairing hands over the repository id but not the bearer token, so each device has to be given
  // the token by configure() before it can sync.
  EXPECT_EQ(Device::field_of(b.tresk({"sync", "status"}).out, "bearer"), "(not set)");

  configure(a, relay_.url());
  configure(b, relay_.url());
  EXPECT_EQ(Device::field_of(a.tresk({"sync", "status"}).out, "bearer"), "set");

  // Added on A with a sub-field, appears on B with it.
  ASSERT_EQ(a.tresk({"add", "STRIPE_KEY"}, "sk_live_4242").status, 0);
  ASSERT_EQ(a.tresk({"field", "set", "STRIPE_KEY", "account", "--kind", "text"}, "acct_99").status, 0) << a.log();
  // Adding the secret and setting its sub-field count as one push: the round sends the record's
  // present state, not one object for each edit.
  EXPECT_EQ(sync_now(a), (Report{0, 1, 0, 0}));
  EXPECT_EQ(sync_now(b), (Report{1, 0, 0, 0}));
  EXPECT_EQ(b.value_of("STRIPE_KEY"), "sk_live_4242");
  EXPECT_EQ(b.value_of("STRIPE_KEY", "account"), "acct_99");

  // The relay holds only sealed objects under names that say nothing.
  for (const auto& entry : fs::recursive_directory_iterator(relay_.repo_dir(repo))) {
    // Checks both contents and file names of what the relay stores, for the values as well as for
    // the secret's name and its field's name.
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    for (std::string_view needle : {"sk_live_4242", "acct_99", "STRIPE_KEY", "account"}) {
      EXPECT_EQ(bytes.find(needle), std::string::npos) << entry.path();
      EXPECT_EQ(entry.path().filename().string().find(needle), std::string::npos);
    }
  }

  // An edit on each side, then a delete on B.
  ASSERT_EQ(b.tresk({"add", "DB_URL"}, "postgres://one").status, 0);
  EXPECT_EQ(sync_now(b), (Report{0, 1, 0, 0}));
  EXPECT_EQ(sync_now(a), (Report{1, 0, 0, 0}));
  ASSERT_EQ(a.tresk({"rotate", "STRIPE_KEY"}, "sk_live_5353").status, 0) << a.log();
  ASSERT_EQ(b.tresk({"rotate", "DB_URL"}, "postgres://two").status, 0) << b.log();
  EXPECT_EQ(sync_now(a), (Report{0, 1, 0, 0}));
  // B pulls A's rotation and pushes its own in one round. A synced before that push, so it needs
  // the second round below to receive DB_URL.
  EXPECT_EQ(sync_now(b), (Report{1, 1, 0, 0}));
  EXPECT_EQ(sync_now(a), (Report{1, 0, 0, 0}));
  EXPECT_EQ(a.value_of("DB_URL"), "postgres://two");
  EXPECT_EQ(b.value_of("STRIPE_KEY"), "sk_live_5353");

  // A delete travels like an edit, as one push and one pull. On A the secret then shows in the
  // trash and no longer in the list.
  ASSERT_EQ(b.tresk({"delete", "DB_URL"}).status, 0) << b.log();
  EXPECT_EQ(sync_now(b), (Report{0, 1, 0, 0}));
  EXPECT_EQ(sync_now(a), (Report{1, 0, 0, 0}));
  EXPECT_NE(a.tresk({"trash"}).out.find("DB_URL"), std::string::npos);
  EXPECT_EQ(a.tresk({"list"}).out.find("DB_URL"), std::string::npos);
  // With nothing changed both rounds count zero, so a pulled change, the delete included, is not
  // sent back as a new one.
  EXPECT_EQ(sync_now(a), (Report{0, 0, 0, 0}));
  EXPECT_EQ(sync_now(b), (Report{0, 0, 0, 0}));
}

TEST_F(PairSyncTest, TamperedObjectOnTheRelayIsRejectedNotApplied) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());
  ASSERT_EQ(pair(a, b).status, 0);
  configure(a, relay_.url());
  configure(b, relay_.url());
  ASSERT_EQ(a.tresk({"add", "API_TOKEN"}, "tok-original").status, 0);
  EXPECT_EQ(sync_now(a), (Report{0, 1, 0, 0}));

  int damaged = 0;
  for (const auto& entry : fs::directory_iterator(relay_.repo_dir(repo_of(a)))) {
    if (entry.path().extension() != ".record") continue;
    std::string bytes = read_file(entry.path());
    // Flipping one bit always changes the byte and keeps the file's length, so only a check of the
    // content can notice it.
    bytes[bytes.size() / 2] ^= 0x20;
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
    ++damaged;
  }
  // Exactly one record may be on the relay, so the single rejection B reports next must be this
  // object.
  ASSERT_EQ(damaged, 1);
  EXPECT_EQ(sync_now(b), (Report{0, 0, 0, 1}));
  EXPECT_NE(b.value_of("API_TOKEN").find("not_found"), std::string::npos) << b.value_of("API_TOKEN");
}

TEST_F(PairSyncTest, WrongTokenOrUntrustedRelayFailsTheRound) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());
  ASSERT_EQ(pair(a, b).status, 0);
  // Configuring with a wrong token succeeds, since it is not tried out there; the relay's 401
  // shows up in the first round.
  ASSERT_EQ(a.tresk({"sync", "configure", "--relay", relay_.url(), "--token", "wrong"}).status, 0);
  const Result r = a.tresk({"sync", "now"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("relay answered 401"), std::string::npos) << r.err;

  // A daemon that does not trust the relay's certificate sends nothing.
  Device c(relay_.other_ca_file());
  // A is already paired and needs --force; C is new and does not. Pairing succeeds although C
  // distrusts the relay's certificate, so the failure below belongs to the sync round.
  ASSERT_EQ(pair(a, c, {}, {"--force"}).status, 0);
  // C gets the right token, which leaves the certificate as the reason its round fails.
  configure(c, relay_.url());
  const Result untrusted = c.tresk({"sync", "now"});
  EXPECT_NE(untrusted.status, 0);
  EXPECT_NE(untrusted.err.find("relay request failed"), std::string::npos) << untrusted.err;

  // Plain http is refused at configuration already, because relay.example is not a loopback
  // address.
  const Result plain = a.tresk({"sync", "configure", "--relay", "http://relay.example/dav"});
  EXPECT_NE(plain.status, 0);
  EXPECT_NE(plain.err.find("relay_url must use https:// (http:// only for a loopback address)"), std::string::npos)
      << plain.err;
}

TEST_F(PairSyncTest, AHangingRelayHoldsUpOnlyTheRound) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());
  ASSERT_EQ(pair(a, b).status, 0);
  SilentRelay silent;
  configure(a, silent.url());
  // The round runs on a thread of its own, since the command does not return while the relay is
  // silent. Waiting for the connection next makes sure that the round is under way before the
  // other commands are sent.
  auto round = std::async(std::launch::async, [&] { return a.tresk({"sync", "now"}); });
  ASSERT_TRUE(silent.wait_for_request());

  // The relay holds the round's request: other requests are answered, and
  // a lock takes effect at once.
  const Result status = a.tresk({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(Device::field_of(status.out, "state"), "unlocked") << status.out;
  // A wait of zero only asks whether the round has ended. A timeout proves that the status was
  // answered while the round was still pending.
  EXPECT_EQ(round.wait_for(0s), std::future_status::timeout) << "the status waited for the round";
  const Result lock = a.tresk({"lock"});
  EXPECT_EQ(lock.status, 0) << lock.err;
  EXPECT_EQ(Device::field_of(a.tresk({"status"}).out, "state"), "locked");
  EXPECT_EQ(round.wait_for(0s), std::future_status::timeout) << "the lock waited for the round";

  // Has to come before get(), which waits for the round: hanging up is what lets the command end,
  // with a failed request.
  silent.release();
  const Result r = round.get();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("relay request failed"), std::string::npos) << r.err;
  // The vault opens again and syncs with a relay that answers.
  const Result unlock = a.tresk({"unlock"});
  ASSERT_EQ(unlock.status, 0) << unlock.err;
  // The silent relay's address is still configured, so the device is pointed back at nginx before
  // it syncs.
  configure(a, relay_.url());
  const Result again = a.tresk({"sync", "now"});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(PairSyncTest, PairingRefusalsCarryTheirTexts) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());

  // Five words, an unknown word.
  Result r = b.tresk({"pair", "accept-start", "--code", "apple river tiger lemon quartz"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("invalid pairing code: expected 6 words, got 5"), std::string::npos) << r.err;
  r = b.tresk({"pair", "accept-start", "--code", "apple river tiger lemon quartz zzzz"});
  EXPECT_NE(r.err.find("invalid pairing code: unknown word: zzzz"), std::string::npos) << r.err;

  // A wrong code on one side: the handoff does not open; nothing is stored.
  r = pair(a, b, "apple river tiger lemon quartz bloom");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("pairing failed: pairing handoff authentication failed"), std::string::npos) << r.err;
  EXPECT_EQ(Device::field_of(b.tresk({"sync", "status"}).out, "paired"), "no");

  // A repeated finish: the session was consumed.
  r = b.tresk({"pair", "accept-finish", "--pair-session", Device::field_of(last_accept_out_, "pair_session"),
               "--peer-msg", Device::field_of(last_init_out_, "outbound_msg_b64"), "--sealed-handoff",
               Device::field_of(last_finish_out_, "sealed_handoff_b64")});
  EXPECT_NE(r.err.find("pair_session unknown or expired"), std::string::npos) << r.err;

  // Upper case and hyphens are the same code; a paired vault needs --force.
  const Result init = a.tresk({"pair", "init-start", "--relay", relay_.url(), "--force"});
  ASSERT_EQ(init.status, 0) << init.err;
  std::string code = Device::field_of(init.out, "pairing_code");
  // Turns "apple river" into "APPLE-RIVER". The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  for (char& c : code) c = c == ' ' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(b.tresk({"pair", "accept-start", "--code", code}).status, 0);
}

TEST_F(PairSyncTest, ForcedRePairKeepsTheWorkingPairingUntilItCompletes) {
  Device a(relay_.ca_file());
  Device b(relay_.ca_file());
  ASSERT_EQ(pair(a, b).status, 0);
  const std::string repo = repo_of(b);
  Result r = a.tresk({"pair", "init-start", "--relay", relay_.url()});
  EXPECT_NE(r.err.find("vault is already paired; pass force=true to re-pair"), std::string::npos) << r.err;

  // A forced attempt that fails on B leaves both on the old repository.
  r = pair(a, b, "apple river tiger lemon quartz bloom", {"--force"}, {"--force"});
  EXPECT_NE(r.status, 0);
  // B began this attempt with --force, yet its stored pairing is replaced only by an accept-finish
  // that succeeds.
  EXPECT_EQ(repo_of(b), repo);
  // One that completes moves both to a new one.
  r = pair(a, b, {}, {"--force"}, {"--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(repo_of(b), repo);
  EXPECT_EQ(repo_of(a), repo_of(b));
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif  // TRESKD_BIN
