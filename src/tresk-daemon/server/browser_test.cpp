/*
 * Exercises the daemon's browser methods end to end: who may act as the browser, which items are
 * offered for a page, what a fill releases, and which tabs count as tainted afterwards. Tests send
 * real method calls through the fixture's helpers, then compare the reply, the audit log, the
 * pending agent requests and the taint state. Items go into the vault directly, so they leave no
 * audit entries and a test can count the entries its calls produce. Expected timestamps rest on
 * the fixture's clock, which stands at 2026-03-01T12:00:00Z until a test advances it.
 */
#include <gtest/gtest.h>

#include "server/browser.hpp"
#include "server/browser_test_support.hpp"
#include "tresk/audit/audit_log.hpp"

namespace tresk::daemon::testing {
namespace {

using server::clean_reason;
using server::format_unix_ts;
using server::sanitize_name;
using proto::FieldKind;
using proto::SecretKind;

// Compared as a whole string by expect_error, so any rewording of the daemon's message has to be
// repeated here.
constexpr std::string_view kEgress =
    "audit log write failed; refusing to release the secret. Check disk space and permissions on the audit log "
    "directory, then retry.";
// Audit entries hold an optional destination. Comparing it with this value also fails when the
// entry has none, so one check covers both presence and kind.
const proto::Destination kBrowser = proto::destination::Browser{};

// ---- guards ----------------------------------------------------------------------

TEST_F(BrowserTest, OnlyThePinnedExecutableMayActAsTheBrowser) {
  // The peer gate comes first in this test with a login that really matches, so the accepted call
  // proves the pinned digest is enough without any platform verifier.
  add_login("GITHUB", "pw", {{"url", FieldKind::Url, "https://github.com"}});
  EXPECT_FALSE(is_error(candidates("https://github.com")));
  EXPECT_TRUE(audit_entries().empty());  // an accepted peer leaves no entry of its own

  // Same path and pid as the accepted host, with only the digest missing. The refusal below
  // therefore shows that the path alone does not identify the browser.
  auto no_digest = browser_host();
  no_digest.exe_sha256.reset();  // an executable that could not be hashed never matches
  for (const auto& peer : {stranger(), no_digest}) {
    method::BrowserCandidates m;
    m.origin = "https://github.com";
    m.role = CallerRole::Browser;
    expect_error(call_as(peer, m), ErrorCode::BrowserUnsupportedPlatform,
                 "browser autofill is not available on this platform yet");
    // Denied peers are logged under their own tool name and without an item or destination,
    // because the call is turned away before it is tied to any secret. The pid tells the two
    // refusals apart: 778 for the stranger, 777 for the host without a digest.
    auto entry = last_entry();
    EXPECT_EQ(entry.tool, "browser_peer");
    EXPECT_EQ(entry.outcome, "denied");
    EXPECT_FALSE(entry.secret_name);
    EXPECT_FALSE(entry.destination);
    EXPECT_EQ(entry.peer_pid, peer.pid);
  }
  EXPECT_EQ(audit_entries().size(), 2u);
}

TEST_F(BrowserTest, PlatformVerifierDecidesForUnpinnedPeers) {
  method::BrowserPendingRequests m;
  m.role = CallerRole::Browser;
  // A verifier that rejects gives UntrustedPeer, while no verdict at all gives
  // BrowserUnsupportedPlatform as in the test above. Clients can tell the two situations apart by
  // the code.
  state().set_browser_host_verifier([](const tresk::ipc::PeerInfo&) { return BrowserHostVerdict::reject("unsigned"); });
  expect_error(call_as(stranger(), m), ErrorCode::UntrustedPeer,
               "the browser role is reserved for the signed Vantrel browser host");
  EXPECT_EQ(last_entry().tool, "browser_peer");
  // The pin is checked before the verifier.
  EXPECT_FALSE(is_error(as_host(m)));

  // The new verifier replaces the rejecting one and accepts by path, so the peer refused a moment
  // ago now gets through. The entry count stays at 1: only the earlier rejection was logged.
  state().set_browser_host_verifier([](const tresk::ipc::PeerInfo& p) {
    return p.exe_path == "/tmp/not-the-host" ? BrowserHostVerdict::accept() : BrowserHostVerdict::unsupported();
  });
  EXPECT_FALSE(is_error(call_as(stranger(), m)));
  EXPECT_EQ(audit_entries().size(), 1u);
}

TEST_F(BrowserTest, WithoutAPinNoPeerIsTheBrowser) {
  // Drops the fixture's pinned state before building one with default options, so the two never
  // exist side by side. The call is then made with the very digest that the fixture's pin would
  // have accepted.
  state_.reset();
  state_ = make_state();
  method::BrowserTabEvent m;
  m.role = CallerRole::Browser;
  expect_error(as_host(m), ErrorCode::BrowserUnsupportedPlatform, "browser autofill is not available on this platform yet");
}

TEST_F(BrowserTest, FormatUnixTs) {
  EXPECT_EQ(format_unix_ts(0), "1970-01-01T00:00:00Z");
  // The last second of the year 9999 is the upper limit. One second more would need a five-digit
  // year, so the function returns no text instead of a malformed timestamp.
  EXPECT_EQ(format_unix_ts(253'402'300'799), "9999-12-31T23:59:59Z");
  EXPECT_FALSE(format_unix_ts(253'402'300'800));
  EXPECT_FALSE(format_unix_ts(std::nullopt));
}

// ---- candidates --------------------------------------------------------------------

class CandidatesTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    add_login("GITHUB", "pw", {{"username", FieldKind::Text, "octo"}, {"url", FieldKind::Url, "https://github.com"}});
    add_login("A_GITHUB_TOO", "", {{"url", FieldKind::Url, "  github.com/login  "}, {"otp", FieldKind::Totp, "JBSWY3DPEHPK3PXP"}});
    add_login("EXAMPLE", "pw", {{"url", FieldKind::Url, "https://example.com"}});
    add_login("NOTE_WITH_URL", "", {{"url", FieldKind::Url, "https://github.com"}, {"password", FieldKind::Password, "x"}},
              SecretKind::SecureNote);
    add_login("HIDDEN", "pw", {{"url", FieldKind::Url, "https://github.com"}});
    in_vault([](vault::Vault& v) { return v.set_never_reveal("HIDDEN", true); });
    add_login("BANK", "pw", {{"url", FieldKind::Url, "https://bank.test"}}, SecretKind::Login, "Other bank");
    add_login("TOKEN_BANK", "pw", {{"username", FieldKind::Text, "me"}}, SecretKind::Token, "bank token");
    add_login("API_KEY_GITHUB", "sk", {}, SecretKind::ApiKey, "github");
  }
  // Keeps the rows in reply order, so comparing the result with a vector checks the sorting as
  // well as the membership.
  static std::vector<std::string> names(const std::vector<ipc::BrowserCandidate>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
};

TEST_F(CandidatesTest, ExactAndSubdomainMatchesSortedByName) {
  // HIDDEN is stored for this very address and is still absent: a never_reveal item is not even
  // offered.
  auto got = ok_as<result::BrowserCandidates>(candidates("https://github.com"));
  EXPECT_EQ(names(got.exact), (std::vector<std::string>{"A_GITHUB_TOO", "GITHUB", "NOTE_WITH_URL"}));
  EXPECT_TRUE(got.related.empty());
  EXPECT_TRUE(got.others.empty());  // no query, no others

  // This reference and the one named too point into got, so they may only be used until got is
  // assigned again for the next page.
  const auto& gh = got.exact[1];
  EXPECT_EQ(gh.kind, SecretKind::Login);
  EXPECT_EQ(gh.match_kind, proto::BrowserMatchKind::Exact);
  EXPECT_TRUE(gh.has_username);
  EXPECT_TRUE(gh.has_password);
  EXPECT_FALSE(gh.has_otp);
  const auto& too = got.exact[0];
  EXPECT_FALSE(too.has_username);
  EXPECT_FALSE(too.has_password);  // empty primary value, no password field
  EXPECT_TRUE(too.has_otp);
  EXPECT_TRUE(got.exact[2].has_password);  // from its password field
  EXPECT_EQ(got.exact[2].kind, SecretKind::SecureNote);

  // The page is a subdomain of the stored host, so the same three items move from exact to
  // related. An item shows up in one list, not both.
  got = ok_as<result::BrowserCandidates>(candidates("https://gist.github.com"));
  EXPECT_TRUE(got.exact.empty());
  EXPECT_EQ(names(got.related), (std::vector<std::string>{"A_GITHUB_TOO", "GITHUB", "NOTE_WITH_URL"}));
  EXPECT_EQ(got.related[0].match_kind, proto::BrowserMatchKind::Subdomain);

  // An origin stored as http also fits the https page (not the reverse:
  // see the fill's refusals).
  add_login("PLAIN", "pw", {{"url", FieldKind::Url, "http://github.com"}});
  got = ok_as<result::BrowserCandidates>(candidates("https://github.com"));
  EXPECT_EQ(names(got.exact), (std::vector<std::string>{"A_GITHUB_TOO", "GITHUB", "NOTE_WITH_URL", "PLAIN"}));

  // Another port, another host, a parent domain: nothing.
  for (auto page : {"https://github.com:8443", "https://notgithub.com", "https://com", "http://example.org"}) {
    got = ok_as<result::BrowserCandidates>(candidates(page));
    EXPECT_TRUE(got.exact.empty() && got.related.empty() && got.others.empty()) << page;
  }
}

TEST_F(CandidatesTest, QueryAddsLoginsByNameOrPurpose) {
  // The query is trimmed and compared without regard to case, so the padded "  BANK " finds the
  // item BANK. The site match EXAMPLE stays in its own list whatever the query is.
  auto got = ok_as<result::BrowserCandidates>(candidates("https://example.com", "  BANK "));
  EXPECT_EQ(names(got.exact), std::vector<std::string>{"EXAMPLE"});
  // TOKEN_BANK is login-like and matches, but only logins join the others.
  EXPECT_EQ(names(got.others), std::vector<std::string>{"BANK"});
  EXPECT_EQ(got.others[0].match_kind, proto::BrowserMatchKind::None);
  EXPECT_EQ(got.others[0].purpose, "Other bank");

  got = ok_as<result::BrowserCandidates>(candidates("https://example.com", "other"));
  EXPECT_EQ(names(got.others), std::vector<std::string>{"BANK"});  // by purpose
  // A query of blanks counts as no query. Otherwise an empty search text would be contained in
  // every name and list all logins.
  got = ok_as<result::BrowserCandidates>(candidates("https://example.com", "   "));
  EXPECT_TRUE(got.others.empty());
  // Of the items named for GitHub, only the logins that show no other
  // refusal: not the note, not the API key, not the hidden one.
  got = ok_as<result::BrowserCandidates>(candidates("https://example.com", "github"));
  EXPECT_EQ(names(got.others), (std::vector<std::string>{"A_GITHUB_TOO", "GITHUB"}));
  EXPECT_EQ(names(got.exact), std::vector<std::string>{"EXAMPLE"});
}

TEST_F(CandidatesTest, BadOriginAndLockedVault) {
  // Covers a missing scheme, a scheme other than http or https, a missing host and no text at all.
  // A stored address may omit its scheme, but the page's origin may not.
  for (auto bad : {"github.com", "ftp://github.com", "https://", ""})
    expect_error(candidates(bad), ErrorCode::BadRequest, "origin is not an http(s) origin");
  run(state().lock());
  expect_error(candidates("https://github.com"), ErrorCode::Locked, "vault is locked");
  EXPECT_TRUE(audit_entries().empty());
}

// ---- fill ---------------------------------------------------------------------------

class FillTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    add_login("GITHUB", "hunter2",
              {{"username", FieldKind::Text, "octo"},
               {"url", FieldKind::Url, "https://github.com"},
               {"otp", FieldKind::Totp, "JBSWY3DPEHPK3PXP"}});
  }
  // The map sorts by field and keeps one value per field, so the order and the number of released
  // values are lost. Tests that care about those read the reply's list directly.
  std::map<BrowserField, std::string> values_of(const ipc::Outcome& out) {
    std::map<BrowserField, std::string> m;
    for (const auto& v : ok_as<result::BrowserFillValues>(out).values) m[v.field] = decoded(v.value_b64);
    return m;
  }
};

TEST_F(FillTest, UserFillReleasesAskedValuesAuditsAndTaintsTheTab) {
  // Password is asked for twice and the page address has a path. The reply must drop the repeat,
  // and the taint below must carry only the bare origin.
  auto out = fill("GITHUB", "https://github.com/login", {BrowserField::Password, BrowserField::Username,
                                                         BrowserField::Password, BrowserField::Otp},
                  42);
  const auto& values = ok_as<result::BrowserFillValues>(out);
  ASSERT_EQ(values.values.size(), 3u);  // the repeated password once, in first-asked order
  EXPECT_EQ(values.values[0].field, BrowserField::Password);
  EXPECT_EQ(decoded(values.values[0].value_b64), "hunter2");
  EXPECT_EQ(values.values[1].field, BrowserField::Username);
  EXPECT_EQ(decoded(values.values[1].value_b64), "octo");
  EXPECT_EQ(values.values[2].field, BrowserField::Otp);
  EXPECT_EQ(decoded(values.values[2].value_b64).size(), 6u);
  ASSERT_TRUE(values.otp_expires_at);
  // Codes change every 30 seconds and the clock stands at 12:00:00, so the current one runs out at
  // 12:00:30.
  EXPECT_EQ(*values.otp_expires_at, "2026-03-01T12:00:30Z");

  auto entry = last_entry();
  EXPECT_EQ(entry.tool, "browser_fill");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_EQ(entry.secret_name, "GITHUB");
  EXPECT_EQ(entry.destination, kBrowser);
  EXPECT_EQ(entry.peer_exe_path, std::string(kHostExe));

  // The fill marks tab 42 for 1800 seconds, from 12:00:00 to 12:30:00. Tab 43 must still report
  // the default, untainted result.
  const auto tainted = ok_as<result::BrowserTaint>(taint_check(42));
  EXPECT_TRUE(tainted.dom);
  EXPECT_TRUE(tainted.network);
  EXPECT_EQ(tainted.origin, "https://github.com");
  EXPECT_EQ(tainted.expires_at, "2026-03-01T12:30:00Z");
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(43)), result::BrowserTaint{});
  // The taint is also written to disk, keyed by the tab id as a string.
  EXPECT_NE(taint_file().find("\"42\""), std::string::npos);
}

TEST_F(FillTest, FillWithoutTabTaintsTheWholeBrowser) {
  // Tab 1 is tainted until 12:30:00. The second fill comes 100 seconds later without a tab, so it
  // covers every tab until 12:31:40. That includes tab 999, which was never filled, and tab 1,
  // which reports the later of its two ends.
  values_of(fill("GITHUB", "https://github.com", {BrowserField::Username}, 1));
  clock().advance(std::chrono::seconds(100));
  values_of(fill("GITHUB", "https://github.com", {BrowserField::Username}));
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(999)).expires_at, "2026-03-01T12:31:40Z");
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(1)).expires_at, "2026-03-01T12:31:40Z");
  // Both windows end after 1800 s, and the taint with them.
  clock().advance(std::chrono::seconds(1800));
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(std::nullopt)), result::BrowserTaint{});
}

TEST_F(FillTest, ValuesThatAreNotThereAreLeftOut) {
  // The otp field is of kind Text. It looks like a code, but only a Totp field can produce one, so
  // nothing is sent and no expiry is set.
  add_login("EMPTY", "", {{"username", FieldKind::Text, ""}, {"url", FieldKind::Url, "https://github.com"},
                          {"otp", FieldKind::Text, "123456"}});
  auto got = values_of(fill("EMPTY", "https://github.com",
                            {BrowserField::Username, BrowserField::Password, BrowserField::Otp}, 7));
  // An empty user name is released; an empty password and a non-TOTP otp are not.
  EXPECT_EQ(got, (std::map<BrowserField, std::string>{{BrowserField::Username, ""}}));
  EXPECT_FALSE(ok_as<result::BrowserFillValues>(fill("EMPTY", "https://github.com", {BrowserField::Otp})).otp_expires_at);

  // Nothing released at all still counts as a fill.
  auto none = fill("EMPTY", "https://github.com", {BrowserField::Password}, 8);
  EXPECT_TRUE(ok_as<result::BrowserFillValues>(none).values.empty());
  EXPECT_EQ(last_entry().outcome, "ok");
  EXPECT_TRUE(ok_as<result::BrowserTaint>(taint_check(8)).dom);

  // A login's own "password" field wins over its primary value.
  add_login("SPLIT", "primary", {{"url", FieldKind::Url, "https://github.com"}, {"password", FieldKind::Password, "field"}},
            SecretKind::Generic);
  EXPECT_EQ(values_of(fill("SPLIT", "https://github.com", {BrowserField::Password}))[BrowserField::Password], "field");
}

TEST_F(FillTest, RefusalsAreAuditedAndReleaseNothing) {
  add_login("API", "sk", {}, SecretKind::ApiKey);
  add_login("HIDDEN", "pw", {{"url", FieldKind::Url, "https://github.com"}});
  in_vault([](vault::Vault& v) { return v.set_never_reveal("HIDDEN", true); });
  add_login("FROZEN", "pw", {{"url", FieldKind::Url, "https://github.com"}});
  set_approval("FROZEN", proto::ApprovalMode::Never);
  // A genuine pending request for GITHUB. The agent cases below try to use it for another item or
  // together with link_origin, and it must outlive the cases because their lambdas capture it by
  // reference.
  const std::string github_request = ok_as<result::BrowserFillRequested>(fill_request("GITHUB")).request_id;

  // Builds a fill that differs from a user's only in its initiator, request id and link flag, so a
  // refusal in the agent cases comes from those.
  auto agent_fill = [&](std::string name, std::optional<std::string> request, bool link = false) {
    auto m = fill_of(std::move(name), "https://github.com", {BrowserField::Password});
    m.initiator = ipc::FillInitiator::Agent;
    m.request_id = std::move(request);
    m.link_origin = link;
    return as_host(std::move(m));
  };

  // The call is stored as a function and not as a finished result, so the loop can count the audit
  // entries before the fill runs.
  struct Case {
    std::string what;
    std::function<ipc::Outcome()> run;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not login-like", [&] { return fill("API", "https://github.com", {BrowserField::Password}); },
       ErrorCode::BadRequest, "this item is not a login and cannot be filled"},
      {"never_reveal", [&] { return fill("HIDDEN", "https://github.com", {BrowserField::Password}); },
       ErrorCode::Forbidden, "this item is view-protected (never_reveal) and cannot be filled"},
      {"another site", [&] { return fill("GITHUB", "https://github.com.evil.test", {BrowserField::Password}); },
       ErrorCode::OriginMismatch, "this item is not saved for this website"},
      {"http page for an https login", [&] { return fill("GITHUB", "http://github.com", {BrowserField::Password}); },
       ErrorCode::OriginMismatch, "this item is not saved for this website"},
      {"agent, no request", [&] { return agent_fill("GITHUB", std::nullopt); }, ErrorCode::Forbidden,
       "an agent-initiated fill needs a pending request for this item"},
      {"agent, unknown request", [&] { return agent_fill("GITHUB", "no-such-id"); }, ErrorCode::Forbidden,
       "an agent-initiated fill needs a pending request for this item"},
      {"agent, another item's request", [&] { return agent_fill("FROZEN", github_request); }, ErrorCode::Forbidden,
       "an agent-initiated fill needs a pending request for this item"},
      {"agent, link_origin", [&] { return agent_fill("GITHUB", github_request, true); }, ErrorCode::Forbidden,
       "link_origin is not available for agent-initiated fills"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = audit_entries().size();
    expect_error(c.run(), c.code, c.message);
    auto entries = audit_entries();
    // Exactly one entry per refusal. ASSERT stops the test here, since the reads of entries[0]
    // need at least one element.
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries[0].tool, "browser_fill");
    EXPECT_EQ(entries[0].outcome, "denied");
    EXPECT_EQ(entries[0].destination, kBrowser);
  }
  // Asking without a tab covers the whole browser, so this rules out taint from any of the refused
  // fills.
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(std::nullopt)), result::BrowserTaint{});
  EXPECT_EQ(pending().size(), 1u);  // the refused agent fill left the request alone
}

TEST_F(FillTest, UnauditedRefusals) {
  // Malformed input, an unknown name and a locked vault are reported to the caller but add nothing
  // to the log, unlike the policy refusals above. The lock comes last because the earlier cases
  // need an open vault.
  const auto before = audit_entries().size();
  expect_error(fill("GITHUB", "github.com", {BrowserField::Password}), ErrorCode::BadRequest,
               "origin is not an http(s) origin");
  expect_error(fill("GITHUB", "https://github.com", {}), ErrorCode::BadRequest, "fields must name at least one value");
  expect_error(fill("NOPE", "https://github.com", {BrowserField::Password}), ErrorCode::NotFound,
               "secret not found: NOPE");
  run(state().lock());
  expect_error(fill("GITHUB", "https://github.com", {BrowserField::Password}), ErrorCode::Locked, "vault is locked");
  EXPECT_EQ(audit_entries().size(), before);
}

TEST_F(FillTest, NoEgressRecordNoValuesAndNoTaint) {
  {
    // The fault lasts only for this block, so the checks after it run with a working log. Together
    // they fix the order: the audit record must succeed before a value is released or a taint is
    // noted, in memory or on disk.
    audit::testing::ScopedFault full_disk(audit::testing::Fault::write);
    expect_error(fill("GITHUB", "https://github.com", {BrowserField::Password}, 5), ErrorCode::Internal, kEgress);
  }
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(5)), result::BrowserTaint{});
  EXPECT_EQ(taint_file(), "");
}

TEST_F(FillTest, AgentFillConsumesItsRequest) {
  set_approval("GITHUB", proto::ApprovalMode::Ask);  // only `never` stops an agent's fill
  // The request and the fill name the same tab, 9, and the fill carries the id that the request
  // returned.
  const auto id = ok_as<result::BrowserFillRequested>(fill_request("GITHUB", 9, "deploy needs it")).request_id;
  auto m = fill_of("GITHUB", "https://github.com", {BrowserField::Password}, 9);
  m.initiator = ipc::FillInitiator::Agent;
  m.request_id = id;
  // as_host takes the method by value, so m stays intact and can be sent again. The second send is
  // identical and fails only because the first one used up the request.
  EXPECT_EQ(values_of(as_host(m))[BrowserField::Password], "hunter2");
  EXPECT_TRUE(pending().empty());
  expect_error(as_host(m), ErrorCode::Forbidden, "an agent-initiated fill needs a pending request for this item");

  set_approval("GITHUB", proto::ApprovalMode::Never);
  // Puts a request straight into the registry, so that one exists for an item whose approval is
  // already Never. The last argument is the clock's start, 2026-03-01T12:00:00Z, in Unix seconds.
  // The ASSERT leaves only the lambda, not the test.
  state().with_browser([](BrowserRegistry& r) { ASSERT_TRUE(r.request_fill("GITHUB", 9, std::nullopt, 1'772'366'400)); });
  m.request_id = pending().at(0).request_id;
  // With a valid request in place the approval mode decides. The request is not consumed by this
  // refusal.
  expect_error(as_host(m), ErrorCode::Forbidden, "this item is frozen for agent use (approval=never)");
  EXPECT_EQ(pending().size(), 1u);
}

TEST_F(FillTest, LinkingTheOriginTakesTheNextFreeUrlSlot) {
  auto linked_fill = [&](std::string name, std::string origin) {
    auto m = fill_of(std::move(name), std::move(origin), {BrowserField::Password});
    m.link_origin = true;
    return as_host(std::move(m));
  };
  // The page fits no stored origin, yet the user's fill links it.
  EXPECT_EQ(values_of(linked_fill("GITHUB", "https://github.example.com:8443"))[BrowserField::Password], "hunter2");
  // The link has its own audit entry, written after the fill's, and without a destination because
  // linking sends no secret anywhere.
  auto entry = last_entry();
  EXPECT_EQ(entry.tool, "browser_link_origin");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_FALSE(entry.destination);
  // GITHUB already has url, so the new origin goes to url_2, port included. The return type is
  // spelled out because the lambda returns both an error and empty braces, which cannot be
  // deduced.
  in_vault([](vault::Vault& v) -> std::expected<void, vault::VaultError> {
    auto got = v.get_field("GITHUB", "url_2");
    if (!got) return std::unexpected(got.error());
    EXPECT_EQ(base::as_view(*got), "https://github.example.com:8443");
    return {};
  });
  // The same page now fills without link_origin, so the stored slot takes part in matching.
  EXPECT_FALSE(is_error(fill("GITHUB", "https://github.example.com:8443", {BrowserField::Password})));

  add_login("BARE", "pw", {{"username", FieldKind::Text, "u"}});
  EXPECT_FALSE(is_error(linked_fill("BARE", "https://bare.test")));
  in_vault([](vault::Vault& v) { return v.get_field("BARE", "url"); });

  std::vector<NewField> full{{"url", FieldKind::Url, "https://full.test"}};
  // Together with url this makes 32 slots, url and url_2 to url_32, which is the most an item can
  // hold. The link then fails and is logged as failed, while the user still gets the fill.
  for (int n = 2; n <= 32; ++n) full.push_back({"url_" + std::to_string(n), FieldKind::Url, "https://full.test"});
  add_login("FULL", "pw", full);
  EXPECT_FALSE(is_error(linked_fill("FULL", "https://elsewhere.test")));
  EXPECT_EQ(last_entry().outcome, "failed");
  EXPECT_EQ(last_entry().tool, "browser_link_origin");
}

// ---- taint query ----------------------------------------------------------------------

TEST_F(BrowserTest, TaintCheckNeedsNoRoleAndSeesTheActiveTab) {
  // Sets the taints directly so that each tab's two end times can differ, which a fill would not
  // do. Tab 6 has only one of them.
  state().with_browser([this](BrowserRegistry& r) {
    r.tabs[5] = Taint{"https://five.test", now_unix() + 10, now_unix() + 20};
    r.tabs[6] = Taint{"https://six.test", std::nullopt, now_unix() + 900};
  });
  auto all = ok_as<result::BrowserTaint>(taint_check(std::nullopt));
  EXPECT_TRUE(all.dom && all.network);
  // With no active tab known, the answer covers all tabs and reports the latest end: 900 seconds
  // after 12:00:00.
  EXPECT_EQ(all.expires_at, "2026-03-01T12:15:00Z");
  // Once tab 5 is active, a check without a tab means that tab. Its ends are 12:00:10 and
  // 12:00:20, and the later one is reported.
  EXPECT_FALSE(is_error(tab_event(5, ipc::BrowserTabEventKind::Activated)));
  EXPECT_EQ(ok_as<result::BrowserTaint>(taint_check(std::nullopt)),
            (result::BrowserTaint{true, true, "https://five.test", "2026-03-01T12:00:20Z"}));
}

}  // namespace
}  // namespace tresk::daemon::testing
