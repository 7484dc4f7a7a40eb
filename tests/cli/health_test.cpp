// Password health end to end: `tresk breach-check` through a real treskd to
// a loopback HTTPS range service (a CA made for the test), and the strength
// report through the same daemon.

#include <algorithm>
#include <cctype>
#include <map>

#include "real_vault.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/net/testing/https_server.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

using proto::SecretKind;
using proto::ipc::CallerRole;
using Seen = net::testing::SeenRequest;

// Secrets go straight to the daemon's socket, the ranges they hash to are placed on a loopback
// server, and then the command runs as a child process. A test therefore controls the service's
// answers and can afterwards read what reached it. The order matters: the vault is initialised,
// the daemon started with the service's address and certificate, the vault unlocked, secrets and
// ranges stored, and the check run last. The hash helpers work out the expected paths and suffixes
// on the test's side, so the daemon's requests are compared with an independent result.
std::string sha1_hex(std::string_view value) {
  const auto d = crypto::sha1({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}
std::string prefix_of(std::string_view value) { return sha1_hex(value).substr(0, 5); }
// The 35 digits left of the 40 after the prefix, as long as the filler rows in `serve_range`.
std::string suffix_of(std::string_view value) { return sha1_hex(value).substr(5); }
// The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
// which a plain char can hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compared with the whole of standard error, so one extra line there fails a test. It names the
// host without the server's port.
constexpr std::string_view kNotice =
    "Sending the first 5 hex characters of each password's SHA-1 to 127.0.0.1 (nothing else leaves this machine)…\n";

class HealthTest : public RealVaultTest {
 protected:
  // Does the whole set-up through `start_daemon` and does not call the base's version. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    start_daemon(server_.ca_file());
  }

  // `tresk init`, a daemon that asks the loopback service trusting `ca`,
  // and `tresk unlock`.
  void start_daemon(const fs::path& ca) {
    // The order is fixed: the vault is created first, then the daemon starts on it, and `unlock`
    // comes last because it needs a daemon to talk to.
    const Result init = tresk({"init"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    // The address ends in a slash, and the daemon appends `range/` and the prefix, which gives the
    // paths `/range/XXXXX` that the tests expect. The certificate file is a parameter so that a
    // derived fixture can hand over the wrong one.
    daemon_.emplace(home_, std::vector<std::string>{"TRESK_BREACH_RANGE_URL=" + server_.base_url() + "/",
                                                    "TRESK_BREACH_CA_FILE=" + ca.string()});
    ASSERT_TRUE(daemon_->ready()) << daemon_log();
    const Result unlock = tresk({"unlock"});
    ASSERT_EQ(unlock.status, 0) << unlock.out << unlock.err << daemon_log();
  }

  // `tresk` with the daemon's setting of the range service.
  Result tresk(std::vector<std::string> args) {
    // This one-argument version hides the base's, so the longer one has to be named with its
    // class.
    return RealVaultTest::tresk(std::move(args), std::nullopt, {"TRESK_BREACH_RANGE_URL=" + server_.base_url() + "/"});
  }

  // Stores a secret over the socket, without the command line, and so needs an unlocked daemon. A
  // failed assertion returns from this helper only; the calling test goes on, already marked as
  // failed.
  void put(std::string name, SecretKind kind, std::string_view value) {
    m::Add a;
    a.name = std::move(name);
    a.kind = kind;
    a.value_b64 = base::SecretString(base::base64_encode(value));
    const auto out = daemon_request(home_.socket(), a);
    ASSERT_TRUE(std::holds_alternative<ResponseBody>(out)) << released(out);
  }
  // Adds a password field to a secret that the test has stored with `put` before, so one name can
  // carry two values to check.
  void put_field(std::string name, std::string field, std::string_view value) {
    m::SecretSetField f;
    f.name = std::move(name);
    f.field = std::move(field);
    f.kind = proto::FieldKind::Password;
    f.value_b64 = base::SecretString(base::base64_encode(value));
    f.role = CallerRole::Cli;
    const auto out = daemon_request(home_.socket(), f);
    ASSERT_TRUE(std::holds_alternative<ResponseBody>(out)) << released(out);
  }

  // The range of `value`'s prefix: padding, `value` (in lower case) seen
  // `count` times unless absent, and another suffix.
  void serve_range(std::string_view value, std::optional<std::uint64_t> count) const {
    // The row of Fs has a count of 99, so a lookup that took any row but the exact suffix would
    // report a breach. The zeros carry a count of 0.
    std::string body = std::string(35, '0') + ":0\r\n" + std::string(35, 'F') + ":99\r\n";
    // An absent count and a count of 0 are different cases: the first leaves the suffix out of the
    // range, the second lists it as never seen. Both must come out as not breached. The lower-case
    // suffix makes the daemon compare without regard to case.
    if (count) body += lower(suffix_of(value)) + ":" + std::to_string(*count) + "\r\n";
    server_.put_file("range/" + prefix_of(value), body);
  }

  std::vector<Seen> range_requests() const { return server_.requests(); }

  std::string audit_log() const { return read_file(home_.tresk_dir() / "audit.log"); }

  net::testing::HttpsServer server_;
};

TEST_F(HealthTest, ReportsBreachedAndCleanPasswordsAndSendsOnlyPrefixes) {
  put("breached", SecretKind::Password, "hunter2-breached");
  put("clean", SecretKind::Login, "clean-and-long-value");
  put("padded", SecretKind::Wifi, "listed-with-count-zero");
  put("shared-a", SecretKind::Password, "used-twice");
  put("shared-b", SecretKind::Database, "used-twice");
  // Gives `clean` a second value that is also the value of `breached`. The secret is then listed
  // by its field alone, and the shared value needs no further request.
  put_field("clean", "password", "hunter2-breached");
  put("api", SecretKind::ApiKey, "not-a-password");
  serve_range("hunter2-breached", 1234);
  serve_range("clean-and-long-value", std::nullopt);
  serve_range("listed-with-count-zero", 0);
  serve_range("used-twice", 7);

  const Result r = tresk({"breach-check"});
  EXPECT_EQ(r.status, 0) << r.err << daemon_log();
  EXPECT_EQ(r.err, kNotice);
  // Six values are checked: the primary values of five secrets and one password field; the API key
  // is left out. Four are listed, since the primary value of `clean` is absent from its range and
  // `padded` has a count of 0.
  EXPECT_EQ(r.out,
            "name                         field        seen in breaches\n"
            "breached                     -            1234\n"
            "clean                        password     1234\n"
            "shared-a                     -            7\n"
            "shared-b                     -            7\n"
            "\n"
            "4 of 6 checked password(s) appear in known breaches — rotate them.\n");

  // One GET per distinct prefix, carrying the prefix and nothing else.
  const auto seen = range_requests();
  std::vector<std::string> paths;
  for (const auto& s : seen) paths.push_back(s.path);
  std::vector<std::string> expected;
  for (std::string_view v : {"hunter2-breached", "clean-and-long-value", "listed-with-count-zero", "used-twice"})
    expected.push_back("/range/" + prefix_of(v));
  // Only the expected paths are sorted, not the seen ones, so this also requires the daemon to ask
  // in ascending order of prefix and not in the order the secrets were stored.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.body_length, 0u);
    EXPECT_EQ(s.header("add-padding"), "true");
    EXPECT_EQ(s.header("user-agent"), "Vantrel/1.8.0");
    // The path was compared exactly above; this looks for leaks in the headers, for the password
    // itself and for the rest of its hash. Both sides are lowered for the hash, so neither
    // spelling slips through.
    for (const auto& [name, value] : s.headers) {
      for (std::string_view v : {"hunter2-breached", "clean-and-long-value", "used-twice"}) {
        EXPECT_EQ(value.find(std::string(v)), std::string::npos) << name;
        EXPECT_EQ(lower(value).find(lower(suffix_of(v))), std::string::npos) << name;
      }
    }
  }
  // Consecutive fetches are spaced: each arrives at least 120 ms after the
  // previous answer was written.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].arrived - seen[i - 1].answered, 0.1195) << i;
  EXPECT_TRUE(has(audit_log(), R"("tool":"breach_check")")) << audit_log();

  // A second run is answered from the cache: nothing is sent.
  server_.clear_requests();
  const Result again = tresk({"breach-check"});
  EXPECT_EQ(again.status, 0);
  // The ranges are still being served, so equal output alone would not prove a cache; the empty
  // request list below does.
  EXPECT_EQ(again.out, r.out);
  EXPECT_TRUE(range_requests().empty());

  // A lock empties the cache.
  ASSERT_EQ(tresk({"lock"}).status, 0);
  ASSERT_EQ(tresk({"unlock"}).status, 0);
  // Naming `api` does not force it into the check: its kind still rules it out, hence 1 of 1. The
  // single request shows that the cached range was dropped and that unnamed secrets are not looked
  // up.
  const Result after_lock = tresk({"breach-check", "--names", "breached,api"});
  EXPECT_EQ(after_lock.status, 0) << after_lock.err;
  EXPECT_EQ(after_lock.out,
            "name                         field        seen in breaches\n"
            "breached                     -            1234\n"
            "\n"
            "1 of 1 checked password(s) appear in known breaches — rotate them.\n");
  ASSERT_EQ(range_requests().size(), 1u);
  EXPECT_EQ(range_requests()[0].path, "/range/" + prefix_of("hunter2-breached"));
}

TEST_F(HealthTest, CleanChecksAndNothingToCheck) {
  put("clean", SecretKind::Password, "clean-and-long-value");
  // The range holds just the two filler rows, so the lookup succeeds without a match.
  serve_range("clean-and-long-value", std::nullopt);
  Result r = tresk({"breach-check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "checked 1 password(s): none found in known breaches\n");
  EXPECT_EQ(r.err, kNotice);

  server_.clear_requests();
  // A name that matches no secret is not an error: the status stays 0 and nothing is sent.
  r = tresk({"breach-check", "--names", "no-such-secret"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no password-like secrets to check\n");
  EXPECT_TRUE(range_requests().empty());
}

// One lookup succeeds and three fail in different ways. The rows found are still printed, but the
// status is 1, so a script cannot take the result for a full check.
TEST_F(HealthTest, AFailedPrefixMakesTheCheckPartial) {
  put("fine", SecretKind::Password, "fine-value");
  put("broken", SecretKind::Password, "broken-value");
  put("html", SecretKind::Password, "html-value");
  put("empty", SecretKind::Password, "empty-value");
  serve_range("fine-value", 3);
  server_.put_file("range/" + prefix_of("broken-value"), "internal error", 500);
  // An HTML page with status 200 holds no range: a failed lookup.
  server_.put_file("range/" + prefix_of("html-value"), "<!doctype html><html><body>Maintenance</body></html>", 200,
                   "text/html");
  // Nor does an empty body.
  server_.put_file("range/" + prefix_of("empty-value"), "", 200);

  const Result r = tresk({"breach-check"});
  EXPECT_EQ(r.status, 1);
  // Failed values drop out of the checked total: 4 passwords less 3 failures leaves 1, and that
  // one is breached, hence 1 of 1. The error line below counts against all 4.
  EXPECT_EQ(r.out,
            "name                         field        seen in breaches\n"
            "fine                         -            3\n"
            "\n"
            "1 of 1 checked password(s) appear in known breaches — rotate them.\n");
  EXPECT_EQ(r.err, std::string(kNotice) +
                       "3 value(s) could not be checked (network error); try again later\n"
                       "error: partial breach check: 3 of 4 password(s) could not be checked\n");
  EXPECT_TRUE(has(audit_log(), R"("outcome":"partial")")) << audit_log();
  EXPECT_TRUE(has(daemon_log(), "breach range lookup failed")) << daemon_log();
  EXPECT_TRUE(has(daemon_log(), "range lookup failed (HTTP 500)")) << daemon_log();

  // Failures are not cached; once the service answers, the check is whole.
  server_.clear_requests();
  serve_range("broken-value", std::nullopt);
  serve_range("html-value", std::nullopt);
  serve_range("empty-value", std::nullopt);
  const Result again = tresk({"breach-check"});
  EXPECT_EQ(again.status, 0) << again.err;
  // Three requests and not four: the range of `fine-value` was cached by the first run. The status
  // is 0 although that password is still breached, since a breach is a finding and not a failure.
  EXPECT_EQ(range_requests().size(), 3u);
}

TEST_F(HealthTest, AllPrefixesFailingChecksNothingAndFails) {
  put("a", SecretKind::Password, "value-a");
  put("b", SecretKind::Password, "value-b");
  // Nothing served: every lookup is a 404.
  const Result r = tresk({"breach-check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A run that checked nothing must not read like one that found nothing.
  EXPECT_FALSE(has(r.out + r.err, "none found"));
  EXPECT_EQ(r.err, std::string(kNotice) +
                       "2 value(s) could not be checked (network error); try again later\n"
                       "error: breach check failed: none of 2 password(s) could be checked\n");
}

TEST_F(HealthTest, StrengthReportGradesAndGroupsReusedValues) {
  put("weak-word", SecretKind::Password, "Password1234!");
  put("strong", SecretKind::Password, "Xh#mQ$vL!pR&wT*hN^uB(cJ)zK");
  put("login", SecretKind::Login, "same-value-xyz");
  put_field("login", "password", "same-value-xyz");
  put("other", SecretKind::Database, "same-value-xyz");
  put("token", SecretKind::Token, "not graded");

  m::SecretStrengthReport req;
  req.role = CallerRole::Cli;
  const auto out = daemon_request(home_.socket(), req);
  ASSERT_TRUE(std::holds_alternative<ResponseBody>(out)) << released(out);
  // Points into `out`, which therefore has to stay alive as long as the report is read.
  const auto* report = std::get_if<r::StrengthReport>(&std::get<ResponseBody>(out));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->checked, 5u);
  std::map<std::string, proto::ipc::StrengthEntry> by;
  std::vector<std::string> order;
  for (const auto& e : report->entries) {
    // The key is the name and the field, with `-` for the primary value, so `login` gives
    // `login/-` and `login/password`.
    const std::string key = e.name + "/" + e.field.value_or("-");
    order.push_back(key);
    by[key] = e;
  }
  // Has to hold before the lookups below, because `by[...]` on a missing key would insert an empty
  // entry instead of failing. It also shows that no two entries share a key.
  ASSERT_EQ(by.size(), 5u);
  // A list word with a 5-character suffix: capped at log2(223) + 5 × log2(95).
  EXPECT_EQ(by["weak-word/-"].bucket, proto::ipc::StrengthBucket::Weak);
  // About 7.80 + 32.85 = 40.65 bits, reported as 40: the fraction is dropped.
  EXPECT_EQ(by["weak-word/-"].entropy_bits, 40u);
  EXPECT_EQ(by["weak-word/-"].length, 13u);
  EXPECT_EQ(by["weak-word/-"].reuse_group, std::nullopt);
  EXPECT_EQ(by["strong/-"].bucket, proto::ipc::StrengthBucket::Strong);
  EXPECT_EQ(by["strong/-"].length, 26u);
  EXPECT_EQ(by["strong/-"].reuse_group, std::nullopt);
  // One value stored three times: one group, the same grade.
  for (const std::string key : {"login/-", "login/password", "other/-"}) {
    EXPECT_EQ(by[key].reuse_group, "r1") << key;
    EXPECT_EQ(by[key].length, 14u) << key;
    EXPECT_EQ(by[key].entropy_bits, by["other/-"].entropy_bits) << key;
  }
  // Uses `contains` because indexing would create the very entry that must be absent.
  EXPECT_FALSE(by.contains("token/-"));
  // A secret's primary value comes before its password field.
  const auto primary = std::find(order.begin(), order.end(), "login/-");
  ASSERT_NE(primary, order.end());
  // Guards the read of the next entry in case the primary value came last.
  ASSERT_NE(primary + 1, order.end());
  EXPECT_EQ(*(primary + 1), "login/password");
  EXPECT_TRUE(has(audit_log(), R"("tool":"secret_strength_report")")) << audit_log();

  // Agents get neither report, and the refusal is audited.
  m::SecretStrengthReport from_agent;
  from_agent.role = CallerRole::Mcp;
  EXPECT_EQ(released(daemon_request(home_.socket(), from_agent)),
            "forbidden: secret_strength_report is only permitted for the Cli or Ui role");
  m::BreachCheck check_from_agent;
  check_from_agent.role = CallerRole::Mcp;
  EXPECT_EQ(released(daemon_request(home_.socket(), check_from_agent)),
            "forbidden: breach_check is only permitted for the Cli or Ui role");
  EXPECT_TRUE(has(audit_log(), R"("outcome":"denied")")) << audit_log();
  // Grading needs no lookup, and the refused breach check was turned away before it could send
  // one.
  EXPECT_TRUE(range_requests().empty());

  // A locked vault answers locked.
  ASSERT_EQ(tresk({"lock"}).status, 0);
  // The request is the one that succeeded above, with the permitted role, so the refusal comes
  // from the lock alone.
  EXPECT_EQ(released(daemon_request(home_.socket(), req)), "locked: vault is locked");
}

// A daemon that does not trust the service's certificate checks nothing.
class HealthWrongCaTest : public HealthTest {
 protected:
  // Differs from the parent only in the certificate file. The daemon still starts and the vault
  // unlocks; the mismatch shows at the first lookup.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    start_daemon(server_.other_ca_file());
  }
};

TEST_F(HealthWrongCaTest, ATlsFailureIsAFailedCheck) {
  put("a", SecretKind::Password, "value-a");
  // The range is served with a hit, so the empty result can only come from the refused connection.
  serve_range("value-a", 5);
  const Result r = tresk({"breach-check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kNotice) +
                       "1 value(s) could not be checked (network error); try again later\n"
                       "error: breach check failed: none of 1 password(s) could be checked\n");
  EXPECT_TRUE(has(daemon_log(), "range lookup failed (network)")) << daemon_log();
  // The handshake fails before a request is sent, so the server records none.
  EXPECT_TRUE(range_requests().empty());
}

TEST(HealthSettings, ThePlainHttpServiceIsRefusedAtStartUp) {
  TempHome home;
  // No `tresk init` runs in this test, so the directory is made by hand.
  fs::create_directories(home.tresk_dir());
  // One address with the wrong scheme, one with no scheme and one with no host. Each is given by
  // flag and by environment, and the message names the flag in both cases.
  for (const std::string bad : {"http://127.0.0.1:9/", "127.0.0.1:9", "https://"}) {
    const Result r = run(home, {"--socket", home.socket().string(), "--breach-range-url", bad}, {.program = TRESKD_BIN});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_TRUE(has(r.err, "--breach-range-url must be an https:// address with a host")) << r.err;
    const Result from_env = run(home, {"--socket", home.socket().string()},
                                {.env = {"TRESK_BREACH_RANGE_URL=" + bad}, .program = TRESKD_BIN});
    EXPECT_EQ(from_env.status, 1) << bad;
    EXPECT_TRUE(has(from_env.err, "--breach-range-url must be an https:// address with a host")) << from_env.err;
  }
  // The daemon gave up without leaving a socket that a client could try.
  EXPECT_FALSE(fs::exists(home.socket()));
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
