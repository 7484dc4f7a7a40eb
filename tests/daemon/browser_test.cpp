// Browser autofill against a real treskd. The browser host is played by the
// bare framed client (daemon/raw_client.cpp), whose executable the daemon
// is told to trust with --browser-dev-peer-sha256; this test program itself
// is the unpinned stranger.

#include <chrono>
#include <functional>

#include "daemon/vault_daemon.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/ipc/peer.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace tresk::testing::e2e {
namespace {

using ipc::BrowserField;
using ipc::BrowserTabEventKind;
using proto::FieldKind;

// A daemon without a pin and a daemon whose pin doesn't match must give this same text, so the
// tests compare both refusals with it.
constexpr std::string_view kUnsupported = "browser autofill is not available on this platform yet";

// Whole seconds, rounded down, to match the end times that the tests write into the taint file.
std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because `toupper` is undefined for negative values, which
  // a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

base::SecretString b64(std::string_view text) { return base::SecretString(base::base64_encode(text)); }

// What a request came back with, whichever program sent it.
struct Answer {
  // Holds either a response body or an error; the methods below rely on it being one of these two.
  ipc::Outcome outcome;

  bool ok() const { return std::holds_alternative<ipc::ResponseBody>(outcome); }
  // Success gives an empty optional, which equals no error code, so comparing it with an expected
  // code fails for a request that went through.
  std::optional<ErrorCode> code() const {
    if (ok()) return std::nullopt;
    return std::get<ipc::ErrorOutcome>(outcome).code;
  }
  std::string message() const { return ok() ? std::string() : std::get<ipc::ErrorOutcome>(outcome).message; }
  template <class Kind>
  Kind as() const {
    // An error or a body of another kind is recorded as a test failure and a default `Kind` is
    // returned. The test therefore goes on, and callers that index into a list should check its
    // size first.
    if (!ok()) {
      ADD_FAILURE() << "error " << ipc::wire_name(*code()) << ": " << message();
      return Kind{};
    }
    const auto* kind = std::get_if<Kind>(&std::get<ipc::ResponseBody>(outcome));
    if (!kind) {
      ADD_FAILURE() << "unexpected kind " << ipc::kind_name(std::get<ipc::ResponseBody>(outcome));
      return Kind{};
    }
    return *kind;
  }
};

// Turns the reply of the in-process client into the same form as the external client's. A failure
// that carries no daemon error code never got a proper answer, so it also fails the test; refusals
// by the daemon are passed on for the test to judge.
Answer answer_of(const Reply& reply) {
  if (reply) return Answer{*reply};
  const auto code = code_of(reply);
  if (!code) {
    ADD_FAILURE() << reply.error().message();
    return Answer{ipc::err(ErrorCode::Internal, reply.error().message())};
  }
  return Answer{ipc::err(*code, message_of(reply))};
}

// Runs each test against a daemon that has the raw client's digest pinned. `as_host` sends through
// that client and so counts as the browser, while `as_stranger` sends from the test process and
// doesn't. Which of the two a test uses matters as much as the role in the request.
class BrowserE2E : public VaultDaemonTest {
 protected:
  void SetUp() override {
    // The digest is taken from the client binary at run time, so rebuilding the client needs no
    // change here.
    auto digest = tresk::ipc::sha256_of_file(kRawClientBin);
    ASSERT_TRUE(digest);
    pin_ = *digest;
    // Given in upper case: the daemon compares in lower case.
    start(daemon_args());
  }
  std::vector<std::string> daemon_args() const { return {"--browser-dev-peer-sha256", upper(pin_)}; }

  // Stops the daemon and starts it again over the same home, unlocked.
  void restart() {
    ASSERT_EQ(d_.stop(), 0) << d_.log();
    launch_daemon(daemon_args());
    // A fatal failure inside `launch_daemon` returns just from that function; without this check
    // the unlock would be sent to a daemon that may not be running.
    if (::testing::Test::HasFatalFailure()) return;
    method::Unlock u;
    u.passphrase = base::SecretString(kPassphrase);
    ASSERT_TRUE(call(std::move(u))) << d_.log();
  }

  // One request sent by the pinned client.
  Answer as_host(ipc::Method m) {
    const std::string id = base::new_uuid_v4();
    const base::SecretString body = proto::ipc::write_request(id, m);
    // The running number gives each client run its own output files, so the error text of an
    // earlier run is still there after later ones.
    const auto n = std::to_string(++client_runs_);
    const auto out = d_.root() / ("client-" + n + ".out"), err = d_.root() / ("client-" + n + ".err");
    auto p = Process::spawn({kRawClientBin, d_.socket_path().string(), std::string(body.view())}, d_.base_env(), out,
                            err);
    if (!p) {
      ADD_FAILURE() << "could not start the client";
      return Answer{ipc::err(ErrorCode::Internal, "no client")};
    }
    const auto status = p->wait(std::chrono::seconds(60));
    const std::string text = read_text(out);
    std::filesystem::remove(out);
    // A missing status also differs from 0, so a client with no exit status after the wait lands
    // here and is shown as -1.
    if (status != 0) {
      ADD_FAILURE() << "client exit " << status.value_or(-1) << ": " << read_text(err);
      return Answer{ipc::err(ErrorCode::Internal, "client failed")};
    }
    auto response = proto::ipc::read_response(text);
    if (!response) {
      ADD_FAILURE() << "unreadable response: " << text;
      return Answer{ipc::err(ErrorCode::Internal, "bad response")};
    }
    // The id is new for each request, so a match shows that the response belongs to this one.
    EXPECT_EQ(response->id, id);
    return Answer{std::move(response->outcome)};
  }
  // One request sent by this program, which is not the pinned executable.
  Answer as_stranger(ipc::Method m) { return answer_of(call(std::move(m))); }

  // The password becomes the secret's main value, and each pair in `urls` is the name and value of
  // an extra URL field. Those fields are what the daemon matches page origins against.
  void add_login(std::string name, std::string_view password, std::vector<std::pair<std::string, std::string>> urls,
                 proto::SecretKind kind = proto::SecretKind::Login) {
    add(name, password, kind);
    for (auto& [field, value] : urls) add_field(name, field, FieldKind::Url, value);
  }

  // The builders from here on fill in the role that normally sends the request; the role table
  // overwrites it to try the others.
  static method::BrowserCandidates candidates(std::string origin, std::optional<std::string> query = std::nullopt) {
    method::BrowserCandidates m;
    m.origin = std::move(origin);
    m.query = std::move(query);
    m.role = CallerRole::Browser;
    return m;
  }
  static method::BrowserFill fill(std::string name, std::string origin, std::vector<BrowserField> fields,
                                  std::optional<std::int64_t> tab = std::nullopt) {
    method::BrowserFill m;
    m.name = std::move(name);
    m.origin = std::move(origin);
    m.fields = std::move(fields);
    m.tab_id = tab;
    m.role = CallerRole::Browser;
    return m;
  }
  static method::BrowserTabEvent tab_event(std::int64_t tab, BrowserTabEventKind event) {
    method::BrowserTabEvent m;
    m.tab_id = tab;
    m.event = event;
    m.role = CallerRole::Browser;
    return m;
  }
  result::BrowserTaint taint_of(std::optional<std::int64_t> tab) {
    method::BrowserTaintCheck m;
    m.tab_id = tab;
    // Sent as a stranger on purpose: the query has no role to set, so it needs no pinned client.
    return as_stranger(m).as<result::BrowserTaint>();
  }
  static method::BrowserFillRequest fill_request(std::string name, std::optional<std::int64_t> tab = std::nullopt) {
    method::BrowserFillRequest m;
    m.name = std::move(name);
    m.tab_id = tab;
    m.role = CallerRole::Mcp;
    return m;
  }

  std::filesystem::path taint_file() const { return d_.state_dir() / "browser-taint.json"; }

  std::string pin_;
  int client_runs_ = 0;
};

// The fallback text can't equal any value the tests expect, so bad base64 shows up as a plain
// mismatch instead of a crash.
static std::string decoded(const base::SecretString& b64_text) {
  auto bytes = base::base64_decode(b64_text.view());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64>");
}

// Keeps the order of the rows, so comparing the result checks the daemon's ordering as well as its
// choice.
static std::vector<std::string> names(const std::vector<ipc::BrowserCandidate>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// ---- the pin -------------------------------------------------------------------------

class NoPinE2E : public BrowserE2E {
 protected:
  // Replaces the base class's start-up: the digest is still computed, but the daemon is started
  // without the pin argument, so `as_host` has no special standing here.
  void SetUp() override {
    auto digest = tresk::ipc::sha256_of_file(kRawClientBin);
    ASSERT_TRUE(digest);
    pin_ = *digest;
    start();
  }
};

TEST_F(NoPinE2E, WithoutAPinEvenTheClientIsRefusedAndAudited) {
  // The total is compared as well as the matching count, so one refused request must leave exactly
  // one audit entry and no others beside it.
  const auto before = audit_entries().size();
  auto answer = as_host(candidates("https://github.com"));
  EXPECT_EQ(answer.code(), ErrorCode::BrowserUnsupportedPlatform);
  EXPECT_EQ(answer.message(), kUnsupported);
  EXPECT_EQ(audit_count("browser_peer", std::nullopt, "denied"), 1u);
  EXPECT_EQ(audit_entries().size(), before + 1);
}

TEST_F(BrowserE2E, ThePinAdmitsOnlyItsExecutable) {
  EXPECT_TRUE(as_host(candidates("https://github.com")).ok());
  EXPECT_TRUE(d_.wait_for_log("browser-role peer accepted through --browser-dev-peer-sha256 (development only)"));
  EXPECT_TRUE(d_.log().find("--browser-dev-peer-sha256 is set") != std::string::npos);

  // The request is the same as the accepted one above; only the executable behind the connection
  // differs. The answer doesn't reveal that a pin is set.
  auto refused = as_stranger(candidates("https://github.com"));
  EXPECT_EQ(refused.code(), ErrorCode::BrowserUnsupportedPlatform);
  EXPECT_EQ(refused.message(), kUnsupported);
  EXPECT_EQ(audit_count("browser_peer", std::nullopt, "denied"), 1u);
}

TEST_F(BrowserE2E, MalformedPinStopsStartUp) {
  // The value has 6 characters instead of 64. The daemon must exit with status 1 rather than carry
  // on without a pin.
  auto r = d_.run_to_exit({"--browser-dev-peer-sha256", "abc123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--browser-dev-peer-sha256 must be 64 hex characters"), std::string::npos) << r.err;
}

// ---- each method with each role ------------------------------------------------------

TEST_F(BrowserE2E, EveryMethodWithEveryRole) {
  using Make = std::function<ipc::Method(CallerRole)>;
  // One method under test. `make` builds a fresh request for the role it is given, and `action` is
  // the audit name of the refusal, which for some methods is shorter than the method's own name.
  struct Row {
    std::string name;
    Make make;
    // Refusal texts by role; a role not listed gets past the guard.
    std::map<CallerRole, std::string> refused;
    std::string action;  // of the refusal's audit entry
  };
  // Lists the five other roles with one shared text. Browser is absent from the map, which is how
  // the loop below knows that it must be let in.
  auto only_browser = [](const std::string& label) {
    const std::string text = label + " is only permitted for the browser role";
    return std::map<CallerRole, std::string>{{CallerRole::Cli, text}, {CallerRole::Mcp, text}, {CallerRole::Hook, text},
                                             {CallerRole::Exec, text}, {CallerRole::Ui, text}};
  };
  // Cli, Ui and Browser are left out because they are admitted; the other three are refused with
  // the same text.
  auto human_or_browser = [](const std::string& label) {
    const std::string text = label + " is permitted only for Browser, Ui, Cli";
    return std::map<CallerRole, std::string>{{CallerRole::Mcp, text}, {CallerRole::Hook, text}, {CallerRole::Exec, text}};
  };
  const std::string agents_only = "browser_fill_request is Mcp/Cli only";
  // The checks after the loop pick rows by position, 1, 2 and 4, so a row inserted or moved here
  // means changing those numbers too.
  const std::vector<Row> rows = {
      {"browser_candidates",
       [](CallerRole r) {
         auto m = candidates("https://github.com");
         m.role = r;
         return ipc::Method(m);
       },
       only_browser("browser_candidates"), "browser_candidates"},
      {"browser_fill",
       [](CallerRole r) {
         // No secret called GHOST exists, so a request that passes the role check stops at the
         // lookup and changes nothing.
         auto m = fill("GHOST", "https://github.com", {BrowserField::Password});
         m.role = r;
         return ipc::Method(m);
       },
       only_browser("browser_fill"), "browser_fill"},
      {"browser_save_login",
       [](CallerRole r) {
         method::BrowserSaveLogin m;
         // The origin is invalid so that an admitted request is turned down before it saves a
         // login, however often the loop sends it.
         m.origin = "not an origin";
         m.username_b64 = b64("u");
         m.password_b64 = b64("p");
         m.role = r;
         return ipc::Method(m);
       },
       only_browser("browser_save"), "browser_save"},
      {"browser_tab_event",
       [](CallerRole r) {
         auto m = tab_event(1, BrowserTabEventKind::Activated);
         m.role = r;
         return ipc::Method(m);
       },
       only_browser("browser_tab_event"), "browser_tab_event"},
      {"browser_fill_request",
       [](CallerRole r) {
         auto m = fill_request("GHOST");
         m.role = r;
         return ipc::Method(m);
       },
       {{CallerRole::Hook, agents_only}, {CallerRole::Exec, agents_only}, {CallerRole::Ui, agents_only},
        {CallerRole::Browser, agents_only}},
       "browser_fill_request"},
      {"browser_pending_requests",
       [](CallerRole r) {
         method::BrowserPendingRequests m;
         m.role = r;
         return ipc::Method(m);
       },
       human_or_browser("browser_pending"), "browser_pending"},
      {"browser_request_dismiss",
       [](CallerRole r) {
         method::BrowserRequestDismiss m;
         m.request_id = "none";
         m.role = r;
         return ipc::Method(m);
       },
       human_or_browser("browser_dismiss"), "browser_dismiss"},
  };
  const CallerRole roles[] = {CallerRole::Cli, CallerRole::Mcp, CallerRole::Hook,
                              CallerRole::Exec, CallerRole::Ui, CallerRole::Browser};
  // Seven methods with six roles each make 42 requests to the same daemon. Audit entries pile up
  // from one to the next, hence the comparison of counts before and after instead of fixed totals.
  for (const auto& row : rows) {
    for (const CallerRole role : roles) {
      SCOPED_TRACE(row.name + " as " + std::string(base::json::enum_name(role)));
      // A refusal may be recorded with or without the name of the secret, depending on the method,
      // so both kinds are added up.
      const auto before = audit_count(row.action, std::nullopt, "denied") +
                          audit_count(row.action, std::optional<std::string_view>("GHOST"), "denied");
      // The browser role comes from the pinned client, every other from us.
      auto answer = role == CallerRole::Browser ? as_host(row.make(role)) : as_stranger(row.make(role));
      const auto refusal = row.refused.find(role);
      const auto after = audit_count(row.action, std::nullopt, "denied") +
                         audit_count(row.action, std::optional<std::string_view>("GHOST"), "denied");
      if (refusal != row.refused.end()) {
        EXPECT_EQ(answer.code(), ErrorCode::Forbidden);
        EXPECT_EQ(answer.message(), refusal->second);
        EXPECT_EQ(after, before + 1);
      } else {
        // An admitted request may still fail for its own reasons, such as the missing secret. Only
        // the two refusals that come from the role or the pin are ruled out.
        EXPECT_NE(answer.code(), ErrorCode::Forbidden) << answer.message();
        EXPECT_NE(answer.code(), ErrorCode::BrowserUnsupportedPlatform) << answer.message();
        EXPECT_EQ(after, before);
      }
    }
  }
  // Admitted past the guard, each still does its own checks.
  EXPECT_EQ(as_host(rows[1].make(CallerRole::Browser)).message(), "secret not found: GHOST");
  EXPECT_EQ(as_host(rows[2].make(CallerRole::Browser)).message(), "origin is not an http(s) origin");
  EXPECT_EQ(as_stranger(rows[4].make(CallerRole::Cli)).message(), "secret not found: GHOST");
  // The taint query carries no role: anyone may ask.
  EXPECT_EQ(taint_of(std::nullopt), result::BrowserTaint{});
  // No request in the whole table was stopped at the pin, so every refusal counted above came from
  // a role check.
  EXPECT_EQ(audit_count("browser_peer", std::nullopt, "denied"), 0u);
}

// ---- candidates and fill -------------------------------------------------------------

TEST_F(BrowserE2E, CandidatesByOrigin) {
  add_login("GITHUB", "pw", {{"url", "https://github.com"}});
  // This login has two URL fields, and a match on one of them is enough to list it.
  add_login("GITHUB_WORK", "pw", {{"url", "https://github.com"}, {"url_2", "https://gitlab.example.com"}});
  // Saved without a scheme, to show that a bare host name is matched as well.
  add_login("EXAMPLE", "pw", {{"url", "example.com"}});
  add_login("UNRELATED", "pw", {{"url", "https://unrelated.test"}});

  auto exact = as_host(candidates("https://github.com/login")).as<result::BrowserCandidates>();
  EXPECT_EQ(names(exact.exact), (std::vector<std::string>{"GITHUB", "GITHUB_WORK"}));
  EXPECT_TRUE(exact.related.empty());
  EXPECT_TRUE(exact.others.empty());

  // The page's host lies below the saved example.com, so the login is offered as related and not
  // as exact.
  auto sub = as_host(candidates("https://login.example.com")).as<result::BrowserCandidates>();
  EXPECT_TRUE(sub.exact.empty());
  EXPECT_EQ(names(sub.related), std::vector<std::string>{"EXAMPLE"});
  EXPECT_EQ(sub.related[0].match_kind, proto::BrowserMatchKind::Subdomain);

  auto none = as_host(candidates("https://elsewhere.test")).as<result::BrowserCandidates>();
  EXPECT_TRUE(none.exact.empty() && none.related.empty() && none.others.empty());
  // Logins for other sites are offered only when a query is given. The lower-case "unrel" finds
  // UNRELATED, so case doesn't matter.
  auto queried = as_host(candidates("https://elsewhere.test", "unrel")).as<result::BrowserCandidates>();
  EXPECT_EQ(names(queried.others), std::vector<std::string>{"UNRELATED"});
}

TEST_F(BrowserE2E, FillOfALoginWithATotpField) {
  add_login("GITHUB", "hunter2", {{"url", "https://github.com"}});
  add_field("GITHUB", "username", FieldKind::Text, "octocat");
  add_field("GITHUB", "otp", FieldKind::Totp, "JBSWY3DPEHPK3PXP");

  // The values come back in the order the fields are asked for, which the index checks below
  // depend on. The last argument is the tab that the fill taints.
  auto filled = as_host(fill("GITHUB", "https://github.com",
                             {BrowserField::Username, BrowserField::Password, BrowserField::Otp}, 5))
                    .as<result::BrowserFillValues>();
  ASSERT_EQ(filled.values.size(), 3u);
  EXPECT_EQ(decoded(filled.values[0].value_b64), "octocat");
  EXPECT_EQ(decoded(filled.values[1].value_b64), "hunter2");
  const std::string code = decoded(filled.values[2].value_b64);
  // The code changes with the clock, so the test checks its shape, six decimal digits, and not its
  // value.
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_TRUE(filled.otp_expires_at);
  EXPECT_EQ(audit_count("browser_fill", "GITHUB", "ok"), 1u);

  const auto taint = taint_of(5);
  EXPECT_TRUE(taint.dom && taint.network);
  EXPECT_EQ(taint.origin, "https://github.com");
  // The host starts with the saved one but belongs to another domain. Comparing only the beginning
  // of the origin would accept it.
  auto refused = as_host(fill("GITHUB", "https://github.com.evil.test", {BrowserField::Password}));
  EXPECT_EQ(refused.code(), ErrorCode::OriginMismatch);
  EXPECT_EQ(refused.message(), "this item is not saved for this website");
  EXPECT_EQ(audit_count("browser_fill", "GITHUB", "denied"), 1u);
}

// ---- saving logins -------------------------------------------------------------------

TEST_F(BrowserE2E, SavedLoginsAreNamedAfterTheSite) {
  auto save = [&](std::string origin) {
    method::BrowserSaveLogin m;
    m.origin = std::move(origin);
    m.username_b64 = b64("octo");
    m.password_b64 = b64("s3cret");
    m.role = CallerRole::Browser;
    return as_host(m).as<result::BrowserSaved>().name;
  };
  EXPECT_EQ(save("https://www.example.com/signin"), "EXAMPLE_COM");
  EXPECT_EQ(save("https://www.example.com"), "EXAMPLE_COM_2");
  const auto saved = describe("EXAMPLE_COM");
  EXPECT_EQ(saved.kind, proto::SecretKind::Login);
  EXPECT_EQ(reveal("EXAMPLE_COM"), "s3cret");
  EXPECT_EQ(reveal("EXAMPLE_COM", "username"), "octo");
  EXPECT_EQ(reveal("EXAMPLE_COM", "url"), "https://www.example.com");
  EXPECT_EQ(audit_count("browser_save", "EXAMPLE_COM_2", "ok"), 1u);

  add("SHOP_TEST", "old", proto::SecretKind::Login);
  method::Delete del;
  del.name = "SHOP_TEST";
  ASSERT_TRUE(call(del));
  EXPECT_EQ(save("https://www.shop.test"), "SHOP_TEST_2");  // the trashed namesake counts
}

// ---- taints and tab events -----------------------------------------------------------

TEST_F(BrowserE2E, TaintsSurviveARestartAndEndOnTime) {
  add_login("GITHUB", "hunter2", {{"url", "https://github.com"}});
  // Both tabs get the same fill, so any difference later comes from the tab events: navigating
  // ends the DOM taint of tab 5 but not its network taint, while closing tab 6 ends both.
  ASSERT_TRUE(as_host(fill("GITHUB", "https://github.com", {BrowserField::Password}, 5)).ok());
  ASSERT_TRUE(as_host(fill("GITHUB", "https://github.com", {BrowserField::Password}, 6)).ok());
  ASSERT_TRUE(as_host(tab_event(5, BrowserTabEventKind::Navigated)).ok());
  ASSERT_TRUE(as_host(tab_event(6, BrowserTabEventKind::Closed)).ok());
  const auto before = taint_of(5);
  EXPECT_FALSE(before.dom);
  EXPECT_TRUE(before.network);
  EXPECT_EQ(taint_of(6), result::BrowserTaint{});
  // The file records which sites were filled, and only its owner may read or write it.
  EXPECT_EQ(file_mode(taint_file()), 0600u);

  restart();
  EXPECT_EQ(taint_of(5), before);
  EXPECT_EQ(taint_of(6), result::BrowserTaint{});

  // A taint is over once its end has come; edit the file for an end a few
  // seconds ahead and wait for it.
  ASSERT_EQ(d_.stop(), 0);
  // The two ends lie far apart: tab 5 runs out within the test, while tab 7, an hour ahead, must
  // outlast it.
  const std::uint64_t soon = unix_now() + 3;
  const std::uint64_t later = unix_now() + 3600;
  // Written while the daemon is stopped, so that the daemon reads it on start-up. A null end means
  // there is no taint of that sort: tab 5 has just the network one and tab 7 just the DOM one.
  write_text(taint_file(), "{\"tabs\": {\"5\": {\"origin\": \"https://github.com\", \"dom_until\": null, "
                           "\"network_until\": " +
                               std::to_string(soon) + "}, \"7\": {\"origin\": \"https://a.test\", \"dom_until\": " +
                               std::to_string(later) + ", \"network_until\": null}}, \"global\": null}");
  launch_daemon(daemon_args());
  const auto seven = taint_of(7);
  EXPECT_TRUE(seven.dom);
  EXPECT_FALSE(seven.network);
  // Polls instead of sleeping for a fixed time. The test doesn't require tab 5 to be tainted at
  // first, so a slow start can't make it fail.
  ASSERT_TRUE(eventually([&] { return !taint_of(5).network; }));
  // Never before its end: the answer came after the daemon's clock reached it.
  EXPECT_GE(unix_now(), soon);
  EXPECT_EQ(taint_of(7), seven);
}

TEST_F(BrowserE2E, DamagedTaintFileTaintsEveryTab) {
  ASSERT_EQ(d_.stop(), 0);
  // The comma before the closing brace makes the JSON invalid. Read leniently, the file would
  // taint tab 1 alone.
  write_text(taint_file(), "{\"tabs\": {\"1\": {\"origin\": \"https://a.test\", \"dom_until\": 99999999999,}}}");
  const std::uint64_t started = unix_now();
  launch_daemon(daemon_args());
  // Asks for no tab, for the one tab the file names and for a tab it doesn't mention. All must be
  // tainted in both ways, as the daemon can't tell which tabs were.
  for (std::optional<std::int64_t> tab : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1},
                                          std::optional<std::int64_t>{424242}}) {
    const auto t = taint_of(tab);
    EXPECT_TRUE(t.dom && t.network);
    EXPECT_EQ(t.origin, "unknown");
    ASSERT_TRUE(t.expires_at);
  }
  EXPECT_TRUE(d_.wait_for_log("browser taint file is damaged"));
  // The damaged file is set aside, not deleted: exactly one copy must remain, with the faulty text
  // still in it.
  std::size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(d_.state_dir())) {
    const auto name = e.path().filename().string();
    if (!name.starts_with("browser-taint.json.damaged-")) continue;
    ++kept;
    EXPECT_NE(read_text(e.path()).find("99999999999,}"), std::string::npos);
    // The name ends in a dash and the time in Unix seconds. `started` was read before the launch,
    // so the time can't be earlier.
    EXPECT_GE(std::stoull(name.substr(name.rfind('-') + 1)), started);
  }
  EXPECT_EQ(kept, 1u);
  // The whole-browser taint is on disk: another restart keeps it.
  restart();
  EXPECT_EQ(taint_of(31337).origin, "unknown");
}

// ---- fill requests -------------------------------------------------------------------

TEST_F(BrowserE2E, SixteenPendingFillRequestsAndTheSeventeenthRefused) {
  add_login("GITHUB", "hunter2", {{"url", "https://github.com"}});
  std::vector<std::string> ids;
  // Tabs 0 to 15 give sixteen requests, one for each tab, which fills the limit; tab 16 then makes
  // the seventeenth.
  for (std::int64_t tab = 0; tab < 16; ++tab)
    ids.push_back(as_stranger(fill_request("GITHUB", tab)).as<result::BrowserFillRequested>().request_id);
  auto refused = as_stranger(fill_request("GITHUB", 16));
  EXPECT_EQ(refused.code(), ErrorCode::BadRequest);
  EXPECT_EQ(refused.message(), "too many pending browser fill requests \u2014 ask the user to handle the open ones");
  EXPECT_EQ(audit_count("browser_fill_request", "GITHUB", "denied"), 1u);
  EXPECT_EQ(audit_count("browser_fill_request", "GITHUB", "ok"), 16u);

  method::BrowserPendingRequests list;
  list.role = CallerRole::Browser;
  const auto rows = as_host(list).as<result::BrowserRequests>().requests;
  ASSERT_EQ(rows.size(), 16u);
  // The list keeps the order in which the requests were made, so row 3 is the request for tab 3.
  EXPECT_EQ(rows[3].request_id, ids[3]);

  // The user lets the agent's fill go ahead for tab 3: the request is used up.
  auto agent = fill("GITHUB", "https://github.com", {BrowserField::Password}, 3);
  // An agent's fill names the request it answers, and the secret and tab here are the ones that
  // request was made with.
  agent.initiator = ipc::FillInitiator::Agent;
  agent.request_id = ids[3];
  EXPECT_EQ(decoded(as_host(agent).as<result::BrowserFillValues>().values.at(0).value_b64), "hunter2");
  // Exactly the same message again is refused, because the first one used up the request.
  EXPECT_EQ(as_host(agent).code(), ErrorCode::Forbidden);
  // One of the sixteen places is free again, so the request for tab 16 that was refused before now
  // fits.
  EXPECT_TRUE(as_stranger(fill_request("GITHUB", 16)).ok());

  // A lock ends every request.
  ASSERT_TRUE(call(method::Lock{}));
  // The role changes to Cli because the list is now asked for by this process, which the pin would
  // turn away in the browser role.
  list.role = CallerRole::Cli;
  EXPECT_TRUE(as_stranger(list).as<result::BrowserRequests>().requests.empty());
}

}  // namespace
}  // namespace tresk::testing::e2e
